#pragma once
// Release versions as Semantic Versioning 2.0.0 orders them: MAJOR.MINOR.PATCH
// without leading zeros, an optional pre-release after "-" and build metadata
// after "+", which the order ignores. A trailing " Beta" is taken off first,
// as the web UI does, and the whole text has at most 100 characters.

#include <compare>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pw {

struct ReleaseVersion {
    // Numbers kept as digit strings, so any size compares.
    std::string major, minor, patch;
    std::vector<std::string> pre_release;
};

std::optional<ReleaseVersion> parse_release_version(std::string_view text);

std::strong_ordering compare_release_versions(const ReleaseVersion& a, const ReleaseVersion& b);

// Both parse and `candidate` is newer than `running`.
bool is_newer_release(std::string_view candidate, std::string_view running);

}  // namespace pw
