#pragma once
// The desktop shell's part of start-up: whether this start stays in the
// background, and the first-start defaults of start with the system, kept
// in marker files of the data folder.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "host/autostart.h"

namespace pw {

using DataFolder = std::function<Result<std::filesystem::path>()>;

// Deletes "reopen-after-update"; true only when a file was really deleted
// (a missing file, an unresolvable folder or any error give false).
bool take_reopen_after_update(const DataFolder& data_folder);

// True when an argument after the program path is exactly "--background"
// and no update asked for the window to come back.
bool starts_in_background(const std::vector<std::string>& args, bool reopen_after_update);

inline constexpr std::string_view kStartupFailedLine = "startup_initialization_failed";

// On a first start: start with the system on, then "startup-initialized-v1";
// once per installation: an enabled entry rewritten so that it carries
// "--background", then "startup-background-v1". The first failing step
// writes kStartupFailedLine through error_line (never the error itself) and
// ends the procedure; start-up goes on either way.
void apply_startup_markers(const DataFolder& data_folder, Autostart& autostart,
                           const std::function<void(std::string_view)>& error_line);

}  // namespace pw
