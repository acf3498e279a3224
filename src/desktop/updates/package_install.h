#pragma once
// Installing a release: the signed tarball unpacked into staging with
// libarchive's secure flags and our own stricter rules (regular files and
// folders only, no setuid or setgid, bounded entries and bytes), then moved
// into app/versions by rename, the language hint carried over, "current"
// switched, and all but the current and previous versions removed. An
// unpacked copy (the launcher's --install) takes the same way in.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/random.h"
#include "core/result.h"
#include "desktop/updates/install_layout.h"

namespace pw {

struct UnpackLimits {
    std::uint64_t entries = 10000;
    std::uint64_t bytes = std::uint64_t(1) << 30;
};

// Unpacks a .tar.xz into the empty folder `into`; on failure `into` may hold
// part of it (the caller removes its staging folder).
Result<void> unpack_release_tarball(const std::filesystem::path& tarball, const std::filesystem::path& into,
                                    UnpackLimits limits = {});

// Moves a complete unpacked release folder into place and makes it current.
// `language_from` is the running copy's folder, whose hint goes along.
// Answers the new version folder.
Result<std::filesystem::path> install_release_folder(const InstallLayout& layout, const std::filesystem::path& unpacked,
                                                     std::string_view version,
                                                     const std::optional<std::filesystem::path>& language_from,
                                                     RandomSource& random);

// The whole install of a verified tarball: staging cleared, unpacked into a
// fresh staging folder, installed; a failure leaves versions/ and current as
// they were and removes its staging folder.
Result<std::filesystem::path> install_release_tarball(const InstallLayout& layout,
                                                      const std::filesystem::path& tarball, std::string_view version,
                                                      const std::optional<std::filesystem::path>& language_from,
                                                      RandomSource& random, UnpackLimits limits = {});

// The launcher's --install: copies the release files of `source` (the
// folder the launcher runs from) and installs them; with a language, writes
// the hint into the new copy.
Result<std::filesystem::path> install_unpacked_copy(const InstallLayout& layout, const std::filesystem::path& source,
                                                    std::string_view version,
                                                    const std::optional<std::string>& language, RandomSource& random);

}  // namespace pw
