#pragma once
// The program a desktop starts is a small launcher: loading the full
// program's libraries takes far longer than a later launch's hand-over, so
// the launcher makes the claim alone and, only when it becomes the instance,
// execs the full program beside it with the instance handed on. Both
// executables live in one folder.

#include <filesystem>
#include <optional>
#include <string_view>

namespace pw {

inline constexpr std::string_view kLauncherExecutableName = "plumweft";
inline constexpr std::string_view kProgramExecutableName = "plumweft-app";

// The launcher's main: hands over and ends, or execs the program.
int run_launcher(int argc, char** argv);

// What desktop entries start: the launcher beside the running program.
std::optional<std::filesystem::path> launcher_beside_this_program();

}  // namespace pw
