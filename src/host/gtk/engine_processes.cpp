#include "host/gtk/engine_processes.h"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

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

std::vector<pid_t> engine_helpers() {
    std::vector<pid_t> helpers;
    for (pid_t pid : child_processes()) {
        if (is_engine_helper(pid)) helpers.push_back(pid);
    }
    return helpers;
}

// waitid's id type for a pidfd (Linux 5.4); glibc's headers do not name it.
constexpr int kPidfdIdType = 3;

int open_pidfd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

void signal_pidfd(int fd, int signal) noexcept { (void)::syscall(SYS_pidfd_send_signal, fd, signal, nullptr, 0); }

long long monotonic_millis() noexcept {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

// Reaps the helpers that have ended (a pidfd reads as ready once its
// process has) and drops their handles; GLib may have reaped one first.
void reap_ended(EngineHelperHandles& helpers, int wait_millis) noexcept {
    pollfd ready[EngineHelperHandles::kMax];
    for (std::size_t i = 0; i < helpers.count; ++i) ready[i] = {helpers.fds[i], POLLIN, 0};
    if (::poll(ready, helpers.count, wait_millis) <= 0) return;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < helpers.count; ++i) {
        if (ready[i].revents == 0) {
            helpers.fds[kept++] = helpers.fds[i];
            continue;
        }
        siginfo_t info{};
        (void)::waitid(static_cast<idtype_t>(kPidfdIdType), static_cast<id_t>(helpers.fds[i]), &info, WEXITED | WNOHANG);
        ::close(helpers.fds[i]);
    }
    helpers.count = kept;
}

void wait_until(EngineHelperHandles& helpers, long long until) noexcept {
    for (long long now = monotonic_millis(); helpers.count > 0 && now < until; now = monotonic_millis()) {
        reap_ended(helpers, static_cast<int>(until - now));
    }
}

}  // namespace

EngineHelperHandles take_engine_helper_handles() {
    EngineHelperHandles handles;
    for (pid_t pid : engine_helpers()) {
        if (handles.count == EngineHelperHandles::kMax) break;
        const int fd = open_pidfd(pid);
        if (fd >= 0) handles.fds[handles.count++] = fd;
    }
    return handles;
}

void end_engine_helpers_now(EngineHelperHandles& helpers, std::chrono::milliseconds bound) noexcept {
    const long long start = monotonic_millis();
    for (std::size_t i = 0; i < helpers.count; ++i) signal_pidfd(helpers.fds[i], SIGTERM);
    wait_until(helpers, start + bound.count() / 2);
    for (std::size_t i = 0; i < helpers.count; ++i) signal_pidfd(helpers.fds[i], SIGKILL);
    wait_until(helpers, start + bound.count());
    for (std::size_t i = 0; i < helpers.count; ++i) ::close(helpers.fds[i]);
    helpers.count = 0;
}

void end_engine_processes(std::chrono::milliseconds bound) {
    std::vector<pid_t> helpers = engine_helpers();
    for (pid_t pid : helpers) ::kill(pid, SIGTERM);
    const auto start = std::chrono::steady_clock::now();
    helpers = wait_until_reaped(std::move(helpers), start + bound / 2);
    for (pid_t pid : helpers) ::kill(pid, SIGKILL);
    helpers = wait_until_reaped(std::move(helpers), start + bound);
    // Killed, they end once the kernel has torn them down, which on a loaded machine can outlast
    // the bound; one not reaped before the exec would stay behind as a child of the new image.
    // The quit deadline still ends a wait that never returns.
    for (pid_t pid : helpers) (void)::waitpid(pid, nullptr, 0);
}

}  // namespace pw
