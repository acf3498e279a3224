/*
 * Serves media over HTTP on the loopback address, with one accepting thread and one thread per
 * connection. start() binds, reads back the port and launches the acceptor; a connection reads one
 * request head, route() checks it and picks the source, and write_answer() replies before the
 * socket is closed. One mutex guards the cloud handler, the open sockets, the thread lists and the
 * stopping flag. A thread cannot join itself, so a finished one leaves its id for the acceptor to
 * join after a later accept, and stop() joins the rest.
 */
#include "host/media_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

#include "core/unique_fd.h"

namespace pw {
namespace {

// Media loads send small heads; anything larger is not one of ours.
constexpr std::size_t kMaxRequestHead = 16 * 1024;

struct ParsedHead {
    std::string method;
    std::string target;
    SchemeHeaders headers;
};

std::string_view trim_ows(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Takes the head without its closing blank line. The request line is split at its first and last
// space: "GET /a HTTP/1.1" gives method "GET" and target "/a". With fewer than two spaces, or a
// last word that is not HTTP/1.x, there is no result.
std::optional<ParsedHead> parse_head(std::string_view head) {
    ParsedHead parsed;
    auto line_end = head.find("\r\n");
    std::string_view line = head.substr(0, line_end);
    auto sp1 = line.find(' ');
    auto sp2 = line.rfind(' ');
    if (sp1 == std::string_view::npos || sp2 == sp1 || !line.substr(sp2 + 1).starts_with("HTTP/1.")) {
        return std::nullopt;
    }
    parsed.method = std::string(line.substr(0, sp1));
    parsed.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
    std::string_view rest = line_end == std::string_view::npos ? std::string_view() : head.substr(line_end + 2);
    while (!rest.empty()) {
        auto end = rest.find("\r\n");
        std::string_view field = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 2);
        if (field.empty()) continue;
        auto colon = field.find(':');
        // A field without a colon or with an empty name rejects the whole request, which is then
        // answered with 400.
        if (colon == std::string_view::npos || colon == 0) return std::nullopt;
        parsed.headers.emplace_back(std::string(field.substr(0, colon)),
                                    std::string(trim_ows(field.substr(colon + 1))));
    }
    return parsed;
}

const char* reason_of(int status) {
    switch (status) {
        case 200: return "OK";
        case 206: return "Partial Content";
        case 400: return "Bad Request";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 415: return "Unsupported Media Type";
        case 416: return "Range Not Satisfiable";
        case 503: return "Service Unavailable";
        default: return "Status";
    }
}

bool has_header(const SchemeHeaders& headers, const char* name) {
    return std::any_of(headers.begin(), headers.end(),
                       [&](const auto& h) { return ::strcasecmp(h.first.c_str(), name) == 0; });
}

void write_answer(int fd, const std::string& method, const SchemeAnswer& answer) {
    std::string head = "HTTP/1.1 " + std::to_string(answer.status) + " " + reason_of(answer.status) + "\r\n";
    for (const auto& [name, value] : answer.headers) head += name + ": " + value + "\r\n";
    // A length the handler set itself is kept, so the header is not sent twice. Otherwise it is
    // the length of the file slice, not of the whole file, or the size of the body.
    if (!has_header(answer.headers, "Content-Length")) {
        const uint64_t length = answer.file ? answer.file->length : answer.body.size();
        head += "Content-Length: " + std::to_string(length) + "\r\n";
    }
    head += "Connection: close\r\n\r\n";
    // A HEAD request gets the same headers as a GET, including the length, but no body.
    if (!send_all(fd, head) || method == "HEAD") return;
    if (!answer.file) {
        send_all(fd, answer.body);
        return;
    }
    const UniqueFd file(::open(answer.file->path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.valid()) send_file_slice(file.get(), fd, *answer.file);
}

SchemeAnswer not_found() {
    SchemeAnswer answer;
    answer.status = 404;
    answer.headers = {{"Content-Length", "0"}};
    return answer;
}

}  // namespace

// Shared by the acceptor and all connection threads, which hold its plain address, so it must stay
// in place until stop() has joined them. The scope is held by reference and has to outlive the
// server.
struct MediaServer::Impl {
    const AssetScope& scope;
    std::string secret;
    UniqueFd listener;
    int port = 0;
    std::thread acceptor;

    std::mutex mutex;
    SchemeHandler cloudasset;
    // Sockets still being served, kept so that stop() can wake threads blocked on them.
    std::set<int> open_connections;
    std::vector<std::thread> connections;
    std::vector<std::thread::id> finished;  // threads that ended and wait to be joined
    bool stopping = false;

    Impl(const AssetScope& s, std::string sec) : scope(s), secret(std::move(sec)) {}

    // Host and secret come before anything else of the request is looked at.
    SchemeAnswer route(const ParsedHead& request) {
        const std::string host = "127.0.0.1:" + std::to_string(port);
        int hosts = 0;
        bool host_right = false;
        for (const auto& [name, value] : request.headers) {
            if (::strcasecmp(name.c_str(), "Host") == 0) {
                ++hosts;
                host_right = value == host;
            }
        }
        const std::string prefix = "/" + secret + "/";
        // A missing, repeated or different Host gets the same 404 as a wrong secret, so the reply
        // does not tell which check failed.
        if (hosts != 1 || !host_right || !request.target.starts_with(prefix)) return not_found();
        // Starting one character before the prefix's end keeps its last slash: with secret "ab",
        // "/ab/x" becomes "/x".
        SchemeRequest inner{request.method, request.target.substr(prefix.size() - 1), request.headers};
        static constexpr std::string_view kCloud = "/cloudasset/";
        if (inner.target.starts_with(kCloud)) {
            // Keeps the slash in the same way: "/cloudasset/k" becomes "/k".
            inner.target.erase(0, kCloud.size() - 1);
            SchemeHandler handler;
            {
                std::lock_guard lock(mutex);
                // Copied under the lock but called outside it, so a slow cloud answer blocks
                // neither other connections nor a change of handler.
                handler = cloudasset;
            }
            return handler ? handler(inner) : scheme_unavailable();
        }
        return answer_asset_request(scope, inner);
    }

    void serve_connection(int fd) {
        std::string head;
        char buffer[4096];
        // A head can arrive in several pieces, so reading goes on until the blank line shows up or
        // the limit is reached. The search covers all the text so far, as the four end characters
        // may be split between two reads.
        while (head.find("\r\n\r\n") == std::string::npos && head.size() < kMaxRequestHead) {
            ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            head.append(buffer, static_cast<std::size_t>(n));
        }
        const auto end = head.find("\r\n\r\n");
        if (end == std::string::npos) return;
        auto parsed = parse_head(std::string_view(head).substr(0, end));
        if (!parsed) {
            SchemeAnswer bad;
            bad.status = 400;
            // The method is unknown after a failed parse; "GET" merely stands for "not HEAD". The
            // empty body gives a Content-Length of 0.
            write_answer(fd, "GET", bad);
            return;
        }
        SchemeAnswer answer = route(*parsed);
        write_answer(fd, parsed->method, answer);
    }

    void accept_loop() {
        for (;;) {
            const int fd = ::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EINTR || errno == ECONNABORTED) continue;
                return;  // the listener was shut down
            }
            std::vector<std::thread> ended;
            {
                std::lock_guard lock(mutex);
                // A connection accepted while stop() was setting the flag is closed here; its
                // socket was not yet in the set that stop() shuts down.
                if (stopping) {
                    ::close(fd);
                    return;
                }
                take_finished(ended);
                open_connections.insert(fd);
                // The lock is still held while the thread is stored, so even a very short
                // connection cannot report itself finished before it is in the list.
                connections.emplace_back([this, fd] {
                    serve_connection(fd);
                    // Removing the descriptor from the set and closing it happen under one lock.
                    // Otherwise stop() could shut down a number that the system had already given
                    // to another file.
                    std::lock_guard done(mutex);
                    open_connections.erase(fd);
                    ::close(fd);
                    finished.push_back(std::this_thread::get_id());
                });
            }
            // Joined after the lock is released, since a lock held here would stall the other
            // connections.
            for (auto& t : ended) t.join();
        }
    }

    // Called with the lock held.
    void take_finished(std::vector<std::thread>& ended) {
        // Moves the finished threads out of the list by id; the caller joins them.
        for (auto id : finished) {
            auto it = std::find_if(connections.begin(), connections.end(),
                                   [&](const std::thread& t) { return t.get_id() == id; });
            if (it == connections.end()) continue;
            ended.push_back(std::move(*it));
            connections.erase(it);
        }
        finished.clear();
    }

    void stop() {
        {
            std::lock_guard lock(mutex);
            stopping = true;
            // Shutdown makes a blocked recv or send return, so the threads end by themselves; each
            // still closes its own socket.
            for (int fd : open_connections) ::shutdown(fd, SHUT_RDWR);
        }
        ::shutdown(listener.get(), SHUT_RDWR);
        // The acceptor goes first: once it has ended, no new connection thread can appear and the
        // list taken below is complete.
        if (acceptor.joinable()) acceptor.join();
        std::vector<std::thread> threads;
        {
            std::lock_guard lock(mutex);
            threads.swap(connections);
        }
        // Ending threads need the mutex to sign off, so joining them with it held would deadlock.
        for (auto& t : threads) t.join();
    }
};

MediaServer::MediaServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Destroying a std::thread that is still joinable ends the program, so all threads are joined
// before the members go.
MediaServer::~MediaServer() { impl_->stop(); }

Result<std::unique_ptr<MediaServer>> MediaServer::start(const AssetScope& scope, std::string secret) {
    auto impl = std::make_unique<Impl>(scope, std::move(secret));
    impl->listener = UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free one; getsockname below reads which it was.
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (!impl->listener.valid() ||
        ::bind(impl->listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(impl->listener.get(), 64) != 0 ||
        ::getsockname(impl->listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return fail("media server: cannot bind 127.0.0.1");
    }
    impl->port = ntohs(address.sin_port);
    // The raw pointer stays good when the unique_ptr moves into the server, because the object
    // itself does not move. The port is set before the thread starts, as route() reads it without
    // a lock.
    Impl* raw = impl.get();
    raw->acceptor = std::thread([raw] { raw->accept_loop(); });
    return std::unique_ptr<MediaServer>(new MediaServer(std::move(impl)));
}

void MediaServer::set_cloudasset_handler(SchemeHandler handler) {
    std::lock_guard lock(impl_->mutex);
    impl_->cloudasset = std::move(handler);
}

int MediaServer::port() const { return impl_->port; }

std::string MediaServer::origin() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

std::string MediaServer::base() const { return origin() + "/" + impl_->secret; }

Result<std::string> random_secret_hex() {
    unsigned char bytes[16];
    size_t got = 0;
    // getrandom may return fewer bytes than asked or be interrupted by a signal, so the loop goes
    // on until all 16 are filled.
    while (got < sizeof bytes) {
        ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(std::string(std::strerror(errno)) + " (os error " + std::to_string(errno) + ")");
        }
        got += static_cast<size_t>(n);
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        // High half first: byte 0x3f becomes "3f", and 16 bytes give 32 digits.
        out += kHex[b >> 4];
        out += kHex[b & 15];
    }
    return out;
}

}  // namespace pw
