#include "host/gtk/engine_processes.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace pw {
namespace {

enum class OnTerm { Ends, Ignores };

// A child under the given process name that reports once it carries it and
// then waits for a signal.
pid_t start_child(const char* name, OnTerm on_term) {
    int ready[2];
    if (::pipe(ready) != 0) return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (on_term == OnTerm::Ignores) ::signal(SIGTERM, SIG_IGN);
        ::prctl(PR_SET_NAME, name);
        (void)!::write(ready[1], "x", 1);
        for (;;) ::pause();
    }
    char byte = 0;
    (void)!::read(ready[0], &byte, 1);
    ::close(ready[0]);
    ::close(ready[1]);
    return pid;
}

// Whether the pid is still a child of this process: running, or ended and
// not yet reaped.
bool still_a_child(pid_t pid) {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0;
}

// Every child a test started is gone at its end, whatever the test found:
// a survivor would hold the runner's output open.
struct Children {
    std::vector<pid_t> pids;
    pid_t start(const char* name, OnTerm on_term) { return pids.emplace_back(start_child(name, on_term)); }
    ~Children() {
        for (pid_t pid : pids) {
            // Only a child not yet reaped: a reaped one's pid may be another process's by now.
            if (pid <= 0 || !still_a_child(pid)) continue;
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
};

TEST(EndEngineHelpersNow, EndsAndReapsEveryHelperAndLeavesOtherChildrenAlone) {
    Children children;
    const pid_t web = children.start("WebKitWebProces", OnTerm::Ends);
    const pid_t network = children.start("WebKitNetworkPr", OnTerm::Ignores);  // needs the SIGKILL
    const pid_t gone_early = children.start("WebKitGPUProces", OnTerm::Ends);
    const pid_t other = children.start("not-the-engine", OnTerm::Ends);
    ASSERT_GT(web, 0);
    ASSERT_GT(network, 0);
    ASSERT_GT(gone_early, 0);
    ASSERT_GT(other, 0);

    EngineHelperHandles helpers = take_engine_helper_handles();
    EXPECT_EQ(helpers.count, 3u);
    // One helper ends and is reaped elsewhere (as GLib does) before the ending.
    ::kill(gone_early, SIGKILL);
    ASSERT_EQ(::waitpid(gone_early, nullptr, 0), gone_early);

    // From a thread of its own, as the quit deadline runs it.
    std::thread([&helpers] { end_engine_helpers_now(helpers, std::chrono::milliseconds(2000)); }).join();

    EXPECT_EQ(helpers.count, 0u);
    for (pid_t helper : {web, network}) EXPECT_FALSE(still_a_child(helper)) << helper;
    EXPECT_TRUE(still_a_child(other));
    EXPECT_EQ(::kill(other, 0), 0) << "the other child must not be signalled";
}

TEST(EndEngineHelpersNow, WithoutHelpersReturnsAtOnce) {
    EngineHelperHandles helpers = take_engine_helper_handles();
    EXPECT_EQ(helpers.count, 0u);
    end_engine_helpers_now(helpers, std::chrono::milliseconds(60'000));
}

}  // namespace
}  // namespace pw
