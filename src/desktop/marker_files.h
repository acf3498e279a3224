#pragma once
// The desktop shell's marker files in the data folder. Only their existence
// counts; each holds the single character "1" when written.

#include <filesystem>
#include <string_view>

#include "core/result.h"

namespace pw {

inline constexpr std::string_view kStartupInitializedMarker = "startup-initialized-v1";
inline constexpr std::string_view kStartupBackgroundMarker = "startup-background-v1";
inline constexpr std::string_view kReopenAfterUpdateMarker = "reopen-after-update";

// Creates or truncates the file and writes "1"; the system's error text on
// failure.
Result<void> write_marker_file(const std::filesystem::path& path);

// A missing marker counts as removed.
Result<void> remove_marker_file(const std::filesystem::path& path);

// create_directories with the system's error text.
Result<void> create_folder_with_parents(const std::filesystem::path& path);

}  // namespace pw
