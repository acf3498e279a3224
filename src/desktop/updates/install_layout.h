#pragma once
// Where the per-user copy lives: data folder / "app" / "versions" /
// "<version>-<random>" with a marker file, "app/current" a relative symlink
// to one of them, replaced by rename so a reader sees the old or the new
// target and never none, and "app/staging" for downloads and unpacking. The
// running files are never overwritten, and the previous version stays.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/random.h"
#include "core/result.h"

namespace pw {

inline constexpr std::string_view kInstallMarker = ".plumweft-install";
inline constexpr std::string_view kLanguageHintFile = "plumweft-language.txt";
inline constexpr std::string_view kOlderLanguageHintFile = "brolt-language.txt";

struct InstallLayout {
    std::filesystem::path app;  // data folder / "app"

    std::filesystem::path versions() const { return app / "versions"; }
    std::filesystem::path staging() const { return app / "staging"; }
    std::filesystem::path current() const { return app / "current"; }
    std::filesystem::path current_program() const { return current() / "plumweft-app"; }
    std::filesystem::path current_launcher() const { return current() / "plumweft"; }
};

InstallLayout install_layout(const std::filesystem::path& data_folder);

// The executable lies directly in a version folder of this layout that
// holds the marker.
bool is_installed_copy(const std::filesystem::path& executable, const InstallLayout& layout);

// A fresh private folder app/staging/<random>.
Result<std::filesystem::path> make_staging_folder(const InstallLayout& layout, RandomSource& random);
// Removes whatever an earlier, interrupted try left in app/staging, except
// the staging folder that holds `keep`.
void clear_staging(const InstallLayout& layout, const std::optional<std::filesystem::path>& keep = std::nullopt);

// The version folder "current" names, when it names one.
std::optional<std::string> current_version_folder(const InstallLayout& layout);
// Points "current" at versions/<folder>: a new link beside it, renamed over.
Result<void> point_current_at(const InstallLayout& layout, std::string_view folder, RandomSource& random);
// Removes every version folder but these two.
void keep_only_versions(const InstallLayout& layout, std::string_view current,
                        const std::optional<std::string>& previous);

// "<version>-<8 hex digits>".
std::string new_version_folder_name(std::string_view version, RandomSource& random);

}  // namespace pw
