#include "host/gtk/engine_processes.h"

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace pw {
namespace {

// WebKit names its helpers WebKitWebProcess, WebKitNetworkProcess and
// WebKitGPUProcess; the kernel keeps the first 15 bytes of the name.
bool is_engine_helper(pid_t pid) {
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name.starts_with("WebKit");
}

// A child belongs to the thread that started it: every thread's list counts.
std::vector<pid_t> child_processes() {
    std::vector<pid_t> children;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        std::ifstream list(task.path() / "children");
        for (pid_t pid = 0; list >> pid;) children.push_back(pid);
    }
    return children;
}

std::vector<pid_t> remaining(const std::vector<pid_t>& helpers) {
    const std::vector<pid_t> children = child_processes();
    std::vector<pid_t> left;
    for (pid_t pid : helpers) {
        if (std::find(children.begin(), children.end(), pid) != children.end()) left.push_back(pid);
    }
    return left;
}

// Waits until GLib's child watches have reaped the helpers, or the time is up.
std::vector<pid_t> wait_until_reaped(std::vector<pid_t> helpers, std::chrono::steady_clock::time_point until) {
    while (!helpers.empty() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        helpers = remaining(helpers);
    }
    return helpers;
}

}  // namespace

void end_engine_processes(std::chrono::milliseconds bound) {
    std::vector<pid_t> helpers;
    for (pid_t pid : child_processes()) {
        if (is_engine_helper(pid)) helpers.push_back(pid);
    }
    for (pid_t pid : helpers) ::kill(pid, SIGTERM);
    const auto start = std::chrono::steady_clock::now();
    helpers = wait_until_reaped(std::move(helpers), start + bound / 2);
    for (pid_t pid : helpers) ::kill(pid, SIGKILL);
    helpers = wait_until_reaped(std::move(helpers), start + bound);
    // Nobody watches these any more; reaping them here is safe.
    for (pid_t pid : helpers) (void)::waitpid(pid, nullptr, WNOHANG);
}

}  // namespace pw
