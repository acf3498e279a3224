#pragma once
// What the kill tests share: a child that reports each step as one line on
// its standard output ("B n" before, "A n" after, "E ..." for its own
// failure), started and killed with SIGKILL at a chosen moment by the parent.

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

extern char** environ;

namespace pw::testing {

// In the child: one write per line, so a pipe delivers it whole or not at all.
inline void report_line(const std::string& line) {
    const std::string out = line + "\n";
    if (::write(STDOUT_FILENO, out.data(), out.size()) != static_cast<ssize_t>(out.size())) std::_Exit(4);
}

struct KilledRound {
    std::optional<std::uint64_t> begun, acknowledged;  // the last "B" and "A" numbers
    std::string failure;                                // the child's own error line, or how it ended
    std::string output;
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

// Starts `child folder first`, waits for its first "B" line when asked to,
// then for the delay, kills it and reads what it reported.
inline KilledRound run_killed_child(const char* child, const std::string& folder, std::uint64_t first,
                                    bool after_first_begun, std::chrono::milliseconds delay) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) std::abort();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    const std::string first_text = std::to_string(first);
    char* args[] = {const_cast<char*>(child), const_cast<char*>(folder.c_str()), const_cast<char*>(first_text.c_str()),
                    nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, child, &actions, nullptr, args, environ) != 0) std::abort();
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);

    KilledRound round;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (after_first_begun && !round.output.starts_with("B") && std::chrono::steady_clock::now() < deadline) {
        if (!read_for(pipe_fds[0], round.output, std::chrono::milliseconds(5))) break;
    }
    std::this_thread::sleep_for(delay);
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

}  // namespace pw::testing
