/*
 * Works out per-user folders from environment variables looked up through a callable, without
 * touching the disk. The public functions all go through base_dir, which tries the named variable,
 * then HOME, and fails when neither holds an absolute path.
 */
#include "desktop/xdg_dirs.h"

#include <string>

namespace pw {
namespace {

namespace fs = std::filesystem;

Result<fs::path> base_dir(const GetEnv& get_env, const char* variable, const char* below_home) {
    const char* value = get_env(variable);
    // Looking at the first character also covers a variable that is set but empty: it holds only
    // the terminator, so it falls through to HOME just as a relative path does.
    if (value != nullptr && value[0] == '/') return fs::path(value);
    const char* home = get_env("HOME");
    if (home == nullptr || home[0] != '/') {
        return fail(std::string("no folder for ") + variable + ": HOME is not an absolute path");
    }
    return fs::path(home) / below_home;
}

}  // namespace

Result<fs::path> xdg_data_home(const GetEnv& get_env) { return base_dir(get_env, "XDG_DATA_HOME", ".local/share"); }

Result<fs::path> xdg_config_home(const GetEnv& get_env) { return base_dir(get_env, "XDG_CONFIG_HOME", ".config"); }

Result<fs::path> resolve_data_folder(std::string_view identifier, const GetEnv& get_env) {
    return xdg_data_home(get_env).map([&](const fs::path& home) { return home / identifier; });
}

}  // namespace pw
