#include "app/launcher.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/app_config.h"
#include "app/instance_start.h"
#include "desktop/inherited_instance.h"

namespace pw {
namespace {

namespace fs = std::filesystem;

std::optional<fs::path> this_executable_folder() {
    std::error_code error;
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    if (error) return std::nullopt;
    return self.parent_path();
}

int failed_start(const std::string& error) {
    std::fprintf(stderr, "无法启动苇匣: %s\n", error.c_str());
    return 1;
}

}  // namespace

std::optional<fs::path> launcher_beside_this_program() {
    std::optional<fs::path> folder = this_executable_folder();
    if (!folder) return std::nullopt;
    return *folder / kLauncherExecutableName;
}

int run_launcher(int argc, char** argv) {
    // Only this launcher hands an instance on; whatever came with the
    // environment is not one.
    ::unsetenv(std::string(kInheritedInstanceVariable).c_str());
    const std::vector<std::string> args(argv, argv + argc);
    InstanceStart start = claim_single_instance(args, app_identity().identifier);
    if (start.ends_here) return start.exit_code;

    const std::optional<fs::path> folder = this_executable_folder();
    if (!folder) return failed_start("the launcher's own path cannot be read");
    const fs::path program = *folder / kProgramExecutableName;
    if (start.instance) {
        if (auto handed = hand_on_at_exec(start.instance->descriptors()); !handed) {
            return failed_start(handed.error().text);
        }
    }
    ::execv(program.c_str(), argv);
    // Still the instance here: its socket goes and its lock is freed on the way out.
    return failed_start(program.string() + ": " + std::strerror(errno));
}

}  // namespace pw
