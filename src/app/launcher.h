#pragma once
// The program a desktop starts is a small launcher: loading the full
// program's libraries takes far longer than a later launch's hand-over, so
// the launcher makes the claim alone and, only when it becomes the instance,
// execs the full program beside it with the instance handed on. Both
// executables live in one folder.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pw {

inline constexpr std::string_view kLauncherExecutableName = "plumweft";
inline constexpr std::string_view kProgramExecutableName = "plumweft-app";

// "--install [--language L]": the launcher copies its own folder into the
// per-user layout, makes it current, writes the language hint, and ends.
struct LauncherInstall {
    std::optional<std::string> language;
    bool valid = true;  // the language is one of en, zh-TW, zh-CN
};
std::optional<LauncherInstall> launcher_install_request(const std::vector<std::string>& args);

// The launcher's main: hands over and ends, or execs the program.
int run_launcher(int argc, char** argv);

// What desktop entries start: the launcher beside the running program, or
// the current link's launcher when this is the per-user copy.
std::optional<std::filesystem::path> launcher_beside_this_program();

}  // namespace pw
