#pragma once
// What the kill tests share: a child started with its arguments, its
// standard output read until the moment to kill it, killed with SIGKILL and
// read to its end, and its report lines ("B n" begun, "A n" acknowledged,
// "E ..." its own failure).

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace pw::testing {

struct KillRound {
    std::optional<std::uint64_t> begun, acknowledged;
    std::string failure;  // the child's own error line, if it reported one
    std::string output;
};

// When the child dies: mostly a while after it began its first step, now
// and then while it is still starting.
struct KillMoment {
    bool after_first_begun = true;
    std::chrono::milliseconds delay{0};
};

// Reads what arrives within the time; false at the end of the stream.
inline bool read_for(int fd, std::string& into, std::chrono::milliseconds time) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(time.count())) <= 0) return true;
    char buffer[4096];
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got <= 0) return false;
    into.append(buffer, static_cast<std::size_t>(got));
    return true;
}

// Starts the child, kills it at the moment and reads what it reported.
inline KillRound run_child_until_killed(const char* child, std::vector<std::string> arguments, KillMoment moment) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) std::abort();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    std::vector<char*> args{const_cast<char*>(child)};
    for (std::string& argument : arguments) args.push_back(argument.data());
    args.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, child, &actions, nullptr, args.data(), environ) != 0) std::abort();
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);

    KillRound round;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (moment.after_first_begun && !round.output.starts_with("B") &&
           std::chrono::steady_clock::now() < deadline) {
        if (!read_for(pipe_fds[0], round.output, std::chrono::milliseconds(5))) break;
    }
    std::this_thread::sleep_for(moment.delay);
    ::kill(pid, SIGKILL);
    while (read_for(pipe_fds[0], round.output, std::chrono::milliseconds(1000))) {
    }
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFSIGNALED(status) || WTERMSIG(status) != SIGKILL) round.failure = "the child ended by itself";

    std::istringstream lines(round.output);
    for (std::string kind, rest; lines >> kind && std::getline(lines, rest);) {
        if (kind == "B") round.begun = std::stoull(rest);
        if (kind == "A") round.acknowledged = std::stoull(rest);
        if (kind == "E") round.failure = "the child failed: " + rest;
    }
    return round;
}

// One write per line: a pipe delivers it whole or not at all.
inline void report_line(const std::string& line) {
    const std::string out = line + "\n";
    if (::write(STDOUT_FILENO, out.data(), out.size()) != static_cast<ssize_t>(out.size())) std::_Exit(4);
}

inline std::int64_t kill_setting(const char* name, std::int64_t fallback) {
    const char* value = std::getenv(name);
    return value && *value ? std::stoll(value) : fallback;
}

// How long a kill test runs and the seed of its kill moments, both from the
// environment so that a run it printed can be replayed.
struct KillTestSettings {
    std::chrono::seconds budget;
    std::uint64_t seed;
};

inline KillTestSettings kill_test_settings(const char* label, std::int64_t default_seconds) {
    const KillTestSettings settings{
        std::chrono::seconds(kill_setting("PLUMWEFT_KILL_TEST_SECONDS", default_seconds)),
        static_cast<std::uint64_t>(kill_setting("PLUMWEFT_KILL_TEST_SEED", std::random_device{}()))};
    std::printf("%s: budget %llds, seed %llu\n", label, static_cast<long long>(settings.budget.count()),
                static_cast<unsigned long long>(settings.seed));
    return settings;
}

}  // namespace pw::testing
