/*
 * Manages the per-user installation on disk. A download or unpacking gets a fresh staging folder,
 * a finished version lives in its own folder under "versions", and the "current" link is switched
 * to it by rename. Cleanup of staging and old versions is best effort and reports nothing, while
 * creating a folder or switching the link returns an error.
 */
#include "desktop/updates/install_layout.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <system_error>

namespace pw {
namespace {

namespace fs = std::filesystem;

std::string random_hex(RandomSource& random, size_t bytes) {
    // The buffer bounds `bytes` at 16. Callers here ask for 8 or 4, which gives 16 or 8 digits.
    std::array<std::uint8_t, 16> raw{};
    random.fill(std::span(raw.data(), bytes));
    std::string out;
    for (size_t i = 0; i < bytes; ++i) {
        // Two digits and the terminating NUL; "%02x" keeps the leading zero, so 10 becomes "0a"
        // and the length stays fixed.
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", raw[i]);
        out += pair;
    }
    return out;
}

Result<void> error_of(const std::error_code& error, std::string_view what) {
    if (!error) return {};
    return fail(std::string(what) + ": " + error.message());
}

// Flushes the folder's own entries, such as a renamed link, to disk. Failure is ignored because
// the rename has already taken effect.
void sync_folder(const fs::path& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    (void)::fsync(fd);
    ::close(fd);
}

}  // namespace

InstallLayout install_layout(const fs::path& data_folder) { return InstallLayout{data_folder / "app"}; }

bool is_installed_copy(const fs::path& executable, const InstallLayout& layout) {
    std::error_code error;
    const fs::path folder = executable.parent_path();
    // Only the layout side is resolved. The executable's path is compared as given, so it must
    // already be free of symlinks to match.
    const fs::path versions = fs::weakly_canonical(layout.versions(), error);
    if (error || folder.parent_path() != versions) return false;
    return fs::is_regular_file(folder / kInstallMarker, error);
}

Result<fs::path> make_staging_folder(const InstallLayout& layout, RandomSource& random) {
    std::error_code error;
    fs::create_directories(layout.staging(), error);
    TRY(error_of(error, "install: staging folder"));
    const fs::path folder = layout.staging() / random_hex(random, 8);
    // mkdir fails on an existing name, so success means the folder is new, and 0700 keeps it to
    // this user.
    if (::mkdir(folder.c_str(), 0700) != 0) return fail("install: staging folder: " + std::error_code(errno, std::generic_category()).message());
    return folder;
}

void clear_staging(const InstallLayout& layout, const std::optional<fs::path>& keep) {
    std::error_code error;
    // With the error overload a missing staging folder yields an empty loop instead of an
    // exception.
    for (const auto& entry : fs::directory_iterator(layout.staging(), error)) {
        if (keep) {
            // Compares whole path components: for a `keep` of staging/ab12/pkg, the entry
            // staging/ab12 is used up first and is kept, while staging/ab1 is not. Both paths must
            // be spelled from the same base.
            auto [end, _] = std::mismatch(entry.path().begin(), entry.path().end(), keep->begin(), keep->end());
            if (end == entry.path().end()) continue;
        }
        std::error_code ignored;
        fs::remove_all(entry.path(), ignored);
    }
}

std::optional<std::string> current_version_folder(const InstallLayout& layout) {
    std::error_code error;
    const fs::path target = fs::read_symlink(layout.current(), error);
    // Accepts just the relative form that point_current_at writes: "versions/1.2.0-9f3a01bc" gives
    // "1.2.0-9f3a01bc", an absolute target gives nothing.
    if (error || target.parent_path() != "versions") return std::nullopt;
    return target.filename().string();
}

Result<void> point_current_at(const InstallLayout& layout, std::string_view folder, RandomSource& random) {
    // The temporary link sits in the same folder as "current", so the rename stays within one file
    // system and replaces the old link atomically.
    const fs::path link = layout.app / (".current-" + random_hex(random, 8));
    if (::symlink((fs::path("versions") / folder).c_str(), link.c_str()) != 0) {
        return fail("install: current link: " + std::error_code(errno, std::generic_category()).message());
    }
    if (::rename(link.c_str(), layout.current().c_str()) != 0) {
        // unlink may overwrite errno, so the rename's error is saved first.
        const int saved = errno;
        ::unlink(link.c_str());
        return fail("install: current link: " + std::error_code(saved, std::generic_category()).message());
    }
    sync_folder(layout.app);
    return {};
}

void keep_only_versions(const InstallLayout& layout, std::string_view current,
                        const std::optional<std::string>& previous) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(layout.versions(), error)) {
        const std::string name = entry.path().filename().string();
        // Anything else in the folder is deleted, so `current` must be the bare folder name, not a
        // path.
        if (name == current || (previous && name == *previous)) continue;
        std::error_code ignored;
        fs::remove_all(entry.path(), ignored);
    }
}

std::string new_version_folder_name(std::string_view version, RandomSource& random) {
    return std::string(version) + "-" + random_hex(random, 4);
}

}  // namespace pw
