/*
 * Decides what one start of the program becomes: an install of the unpacked copy, a hand-over to
 * an instance already running, or an exec of the full program in the same folder. The install
 * request is read first and the single-instance claim follows it. When this process becomes the
 * instance, its descriptors are prepared for the exec before execv replaces the process image. A
 * refused language ends with 2, other failures found here with 1.
 */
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
#include "core/random.h"
#include "desktop/inherited_instance.h"
#include "desktop/updates/package_install.h"
#include "desktop/xdg_dirs.h"

namespace pw {
namespace {

namespace fs = std::filesystem;

// Asks the kernel rather than argv[0], so a start through a symlink or PATH still gives the folder
// of the real file. Empty when the link cannot be read.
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

std::optional<InstallLayout> this_users_layout() {
    auto data_folder = resolve_data_folder(app_identity().identifier);
    if (!data_folder) return std::nullopt;
    return install_layout(*data_folder);
}

// Both folders must be known before anything is copied. On success the path of the current link's
// launcher is the one line on stdout, while errors go to stderr, so a caller can read the path
// directly.
int install_this_copy(const std::optional<std::string>& language) {
    const std::optional<fs::path> folder = this_executable_folder();
    const std::optional<InstallLayout> layout = this_users_layout();
    if (!folder || !layout) {
        std::fprintf(stderr, "plumweft --install: the folders cannot be told\n");
        return 1;
    }
    auto installed = install_unpacked_copy(*layout, *folder, app_identity().version, language, system_random());
    if (!installed) {
        std::fprintf(stderr, "plumweft --install: %s\n", installed.error().text.c_str());
        return 1;
    }
    std::printf("%s\n", layout->current_launcher().c_str());
    return 0;
}

}  // namespace

// The program name in args[0] is skipped. `--install --language fr` gives a request with valid
// false, `--language en` without `--install` gives nothing, and a trailing `--language` with no
// value is ignored.
std::optional<LauncherInstall> launcher_install_request(const std::vector<std::string>& args) {
    LauncherInstall request;
    bool asked = false;
    for (size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--install") {
            asked = true;
        } else if (args[i] == "--language" && i + 1 < args.size()) {
            // Steps over the value too, so in `--language --install` the second word is taken as
            // the language and asked stays false.
            request.language = args[++i];
        }
    }
    if (!asked) return std::nullopt;
    if (request.language && *request.language != "en" && *request.language != "zh-TW" && *request.language != "zh-CN") {
        request.valid = false;
    }
    return request;
}

std::optional<fs::path> launcher_beside_this_program() {
    std::optional<fs::path> folder = this_executable_folder();
    if (!folder) return std::nullopt;
    // An installed copy's entries name the current link, so they keep
    // working when an update replaces the version folder.
    if (auto layout = this_users_layout(); layout && is_installed_copy(*folder / kProgramExecutableName, *layout)) {
        return layout->current_launcher();
    }
    return *folder / kLauncherExecutableName;
}

int run_launcher(int argc, char** argv) {
    // Only this launcher hands an instance on; whatever came with the
    // environment is not one.
    ::unsetenv(std::string(kInheritedInstanceVariable).c_str());
    const std::vector<std::string> args(argv, argv + argc);
    // Before the claim: installing is no launch of the program.
    if (auto install = launcher_install_request(args)) {
        if (!install->valid) {
            std::fprintf(stderr, "plumweft --install: --language takes en, zh-TW or zh-CN\n");
            return 2;
        }
        return install_this_copy(install->language);
    }
    InstanceStart start = claim_single_instance(args, app_identity().identifier);
    if (start.ends_here) return start.exit_code;

    const std::optional<fs::path> folder = this_executable_folder();
    if (!folder) return failed_start("the launcher's own path cannot be read");
    // argv is passed on unchanged, so the program sees the launcher's name as its own argv[0].
    const fs::path program = *folder / kProgramExecutableName;
    // A claim may go on without an instance; the program is then started with nothing handed to
    // it.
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
