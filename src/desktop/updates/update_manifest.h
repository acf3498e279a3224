#pragma once
// The update service's manifest, origin + "/updates/v2/stable.json":
// {version, notes, pub_date, notes_by_language, platforms: {"linux-x86_64":
// {url, signature, size}}}. It offers an update only when its version parses
// and is newer than the running one and this platform is listed. The package
// must lie on the update origin itself; the signature is the signature file's
// text.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"

namespace pw {

inline constexpr std::string_view kUpdatePlatform = "linux-x86_64";
inline constexpr std::string_view kUpdateManifestPath = "/updates/v2/stable.json";
inline constexpr std::size_t kUpdateManifestLimit = 65536;
inline constexpr std::uint64_t kUpdatePackageLimit = std::uint64_t(512) * 1024 * 1024;

struct OfferedUpdate {
    std::string version;
    std::string notes;
    Json manifest;             // as read, for the page's language notes
    std::string package_path;  // on the update origin
    std::string signature;     // the signature file's text
    std::uint64_t size = 0;
};

// Nothing when the manifest offers no update for this program; a failure
// when it is not a manifest or its entry for this platform is unusable.
Result<std::optional<OfferedUpdate>> read_update_manifest(std::string_view body, std::string_view running_version,
                                                          std::string_view origin);

// The path of `url` when it is origin + a plain path ("/" then letters,
// digits, ".", "_", "-" and "/", no ".." and no empty segment).
std::optional<std::string> package_path_on_origin(std::string_view url, std::string_view origin);

// The trusted comment a release package's signature carries.
std::string release_trusted_comment(std::string_view version);

}  // namespace pw
