#pragma once
// Where the per-user files of the desktop live, by the XDG base directory
// rules: $XDG_DATA_HOME and $XDG_CONFIG_HOME when they hold absolute paths
// (relative ones are invalid and ignored), else ~/.local/share and ~/.config.

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string_view>

#include "core/result.h"

namespace pw {

using GetEnv = std::function<const char*(const char*)>;

inline const char* process_env(const char* name) { return std::getenv(name); }

Result<std::filesystem::path> xdg_data_home(const GetEnv& get_env = process_env);
Result<std::filesystem::path> xdg_config_home(const GetEnv& get_env = process_env);

// The application data folder: data home / identifier. It may not exist yet.
Result<std::filesystem::path> resolve_data_folder(std::string_view identifier, const GetEnv& get_env = process_env);

}  // namespace pw
