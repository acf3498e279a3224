/*
 * Forks Xvfb as a child and blocks in start() until the child reports a display number through the
 * pipe, so a client may connect as soon as start() returns true. The child's pid is the one piece
 * of state, carried from start() to the destructor, which ends and reaps the child.
 */
#pragma once
// An X server of the caller's own (Xvfb on the first free display, which it
// names through a pipe), set as DISPLAY while it lives.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace pw::testing {

inline bool program_on_path(const char* program) {
    return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

class OwnXDisplay {
public:
    OwnXDisplay() = default;
    OwnXDisplay(const OwnXDisplay&) = delete;
    OwnXDisplay& operator=(const OwnXDisplay&) = delete;

    bool start() {
        int fds[2];
        if (pipe(fds) != 0) return false;
        pid_ = fork();
        if (pid_ == 0) {
            close(fds[0]);
            const std::string fd = std::to_string(fds[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "320x240x24", "-nolisten", "tcp",
                   static_cast<char*>(nullptr));
            // Reached only when execlp fails; _exit leaves without running the exit handlers and
            // stdio flushes the child inherited from its parent.
            _exit(127);
        }
        // The parent must drop its write end before reading: if the child dies without writing,
        // read() then returns 0 and start() fails instead of blocking forever.
        close(fds[1]);
        char buffer[16] = {};
        const ssize_t n = read(fds[0], buffer, sizeof buffer - 1);
        close(fds[0]);
        if (n <= 0) return false;
        // A reply of "5" plus newline has n = 2, loses the newline and becomes ":5".
        const std::string display = ":" + std::string(buffer, std::size_t(n - (buffer[n - 1] == '\n' ? 1 : 0)));
        setenv("DISPLAY", display.c_str(), 1);
        return true;
    }
    ~OwnXDisplay() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }

private:
    pid_t pid_ = -1;
};

}  // namespace pw::testing
