/*
 * Runs the service executable as a child and learns its ports and CA path from the one JSON line
 * it prints on standard output. The constructor goes through pipe, fork, exec, start line and
 * connection probe in that order, and returns only once each non-zero port takes connections. pid_
 * carries the state: positive while there is a child to signal and reap, -1 before the fork and
 * after stop(). A constructor that gives up after the start line calls stop() before it throws,
 * because no destructor runs for an unfinished object.
 */
#include "cloud_contract/service_process.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "core/json.h"
#include "support/time_scale.h"

#ifndef PLUMWEFT_CLOUD_BINARY
#error "PLUMWEFT_CLOUD_BINARY must name the service executable"
#endif

namespace pw::testing {
namespace {

// Returns the text before the newline, or what was read so far on end of stream, error or
// time-out. timeout_ms bounds the wait for each byte, not for the whole line.
std::string read_line(int fd, int timeout_ms) {
    std::string line;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, timeout_ms) <= 0) return line;
        char c;
        if (::read(fd, &c, 1) != 1 || c == '\n') return line;
        line += c;
    }
}

bool accepts_connections(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

// A client's first request must not race the listener: wait until it takes a connection.
bool wait_until_listening(int port) {
    const auto until = std::chrono::steady_clock::now() + scaled(std::chrono::seconds(30));
    while (!accepts_connections(port)) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

}  // namespace

ServiceProcess::ServiceProcess(std::filesystem::path data_dir, std::vector<std::string> extra_args) {
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe");
    std::vector<std::string> args = {PLUMWEFT_CLOUD_BINARY, "--data-dir", data_dir.string(), "--https-port", "0",
                                     "--http-port", "0"};
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ == 0) {
        // A test that dies without its destructors must not leave the service
        // holding the test runner's output open until the runner's time-out.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // The parent may have died before prctl took effect, and then no signal would come; a
        // changed parent pid shows that.
        if (::getppid() != parent) ::_exit(127);
        ::dup2(out[1], STDOUT_FILENO);
        ::close(out[0]);
        ::close(out[1]);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    // With the parent's write end closed, a child that dies early ends the stream, so this returns
    // without waiting out its time.
    start_line_ = read_line(out[0], int(scaled(std::chrono::seconds(60)).count()));
    ::close(out[0]);
    auto line = parse_json(start_line_);
    if (!line || !line->is_object() || !(*line)["https"].is_number_integer()) {
        stop();
        throw std::runtime_error("no start line from plumweft-cloud: " + start_line_);
    }
    https_port_ = (*line)["https"].get<int>();
    http_port_ = (*line)["http"].is_number_integer() ? (*line)["http"].get<int>() : 0;
    ca_file_ = (*line)["ca"].get<std::string>();
    for (const int port : {https_port_, http_port_}) {
        if (port != 0 && !wait_until_listening(port)) {
            stop();
            throw std::runtime_error("plumweft-cloud printed its start line but took no connection on port " +
                                     std::to_string(port));
        }
    }
}

int ServiceProcess::stop() {
    if (pid_ <= 0) return -1;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    // A death by signal gives 128 plus the signal's number, so an unhandled SIGTERM (15) gives 143
    // and cannot pass for a clean 0.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

ServiceProcess::~ServiceProcess() { stop(); }

}  // namespace pw::testing
