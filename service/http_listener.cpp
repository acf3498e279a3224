#include "service/http_listener.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/percent_decode.h"
#include "core/unique_fd.h"
#include "service/http_framing.h"
#include "service/tls.h"

namespace pw::service {
namespace {

std::int64_t steady_millis() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A body over its limit is still read (and dropped) up to this many times
// the limit, so that the peer is reading when the refusal comes: a
// connection closed on unread bytes is reset, and the peer may lose the
// answer. Past it the connection ends.
constexpr std::uint64_t kDrainedBodies = 8;
// How long a connection ended after its answer goes on reading (and
// dropping) what the peer still sends, for the same reason.
constexpr std::int64_t kLingerMs = 2000;
constexpr std::size_t kReadBlock = 16u << 10;
constexpr std::size_t kSourceBlock = 256u << 10;
constexpr std::int64_t kSweepEveryMs = 100;
constexpr std::int64_t kAcceptPauseMs = 100;

// The epoll tags that are not connections.
constexpr std::uint64_t kWakeTag = 0;
constexpr std::uint64_t kListenTag = 1;
constexpr std::uint64_t kFirstConnectionId = 2;

struct SslFree {
    void operator()(SSL* ssl) const { SSL_free(ssl); }
};

// What the connection caps count by: an IPv4 address, or the /64 of an IPv6
// one (a single client commonly holds a whole /64).
std::string network_of(const sockaddr_storage& addr) {
    if (addr.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(addr).sin_addr;
        return std::string(reinterpret_cast<const char*>(&v4), sizeof v4);
    }
    if (addr.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(addr).sin6_addr;
        std::string network(1, '6');
        network.append(reinterpret_cast<const char*>(&v6), 8);
        return network;
    }
    return {};
}

std::string address_text(const sockaddr_storage& addr) {
    char text[INET6_ADDRSTRLEN] = {};
    if (addr.ss_family == AF_INET) {
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(addr).sin_addr, text, sizeof text);
    } else if (addr.ss_family == AF_INET6) {
        ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(addr).sin6_addr, text, sizeof text);
    }
    return text;
}

Result<UniqueFd> listening_socket(const std::string& host, int port, int backlog) {
    const std::string where = "cannot listen on " + host + ":" + std::to_string(port);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST | AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || !found) return fail(where);
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(found, &::freeaddrinfo);
    UniqueFd fd(::socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (fd.get() < 0) return fail(where);
    const int on = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(fd.get(), found->ai_addr, found->ai_addrlen) != 0 || ::listen(fd.get(), backlog) != 0) {
        return fail(where);
    }
    return fd;
}

int bound_port(int fd) {
    sockaddr_storage addr{};
    socklen_t size = sizeof addr;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &size) != 0) return 0;
    if (addr.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port);
    return ntohs(reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
}

const char* reason_of(int status) {
    switch (status) {
        case 100: return "Continue";
        case 200: return "OK";
        case 201: return "Created";
        case 202: return "Accepted";
        case 204: return "No Content";
        case 206: return "Partial Content";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 304: return "Not Modified";
        case 307: return "Temporary Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 409: return "Conflict";
        case 410: return "Gone";
        case 411: return "Length Required";
        case 412: return "Precondition Failed";
        case 413: return "Content Too Large";
        case 414: return "URI Too Long";
        case 415: return "Unsupported Media Type";
        case 416: return "Range Not Satisfiable";
        case 422: return "Unprocessable Content";
        case 428: return "Precondition Required";
        case 429: return "Too Many Requests";
        case 431: return "Request Header Fields Too Large";
        case 500: return "Internal Server Error";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        case 505: return "HTTP Version Not Supported";
        default: return "Status";
    }
}

bool same_name(std::string_view a, std::string_view b) {
    return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// The listener writes the framing headers itself; a header that would break
// the head open is left out.
bool route_may_send(const std::string& name, const std::string& value) {
    if (same_name(name, "Content-Length") || same_name(name, "Transfer-Encoding") || same_name(name, "Connection")) {
        return false;
    }
    const auto breaks = [](const std::string& text) { return text.find_first_of("\r\n") != std::string::npos; };
    return !name.empty() && !breaks(name) && !breaks(value);
}

bool has_no_body(int status) { return status < 200 || status == 204 || status == 304; }

enum class Io { Done, WantRead, WantWrite, Closed, Failed };

// Counts the open connections, in all and for each address, and says
// whether one more may be kept.
class ConnectionCaps {
public:
    explicit ConnectionCaps(const ListenerLimits& limits) : limits_(limits) {}

    bool take(const std::string& network) {
        std::lock_guard lock(mutex_);
        if (open_ >= limits_.connections) return false;
        const unsigned held = ++per_network_[network];
        ++open_;
        // The last connections are kept for clients that hold few.
        const bool over = held > limits_.connections_per_address ||
                          (open_ + limits_.reserved_connections > limits_.connections && held > limits_.few_connections);
        if (over) release_locked(network);
        return !over;
    }

    void release(const std::string& network) {
        std::lock_guard lock(mutex_);
        release_locked(network);
    }

private:
    void release_locked(const std::string& network) {
        --open_;
        if (const auto it = per_network_.find(network); it != per_network_.end() && --it->second == 0) {
            per_network_.erase(it);
        }
    }

    const ListenerLimits& limits_;
    std::mutex mutex_;
    unsigned open_ = 0;
    std::unordered_map<std::string, unsigned> per_network_;
};

// One request and its answer. Shared with the worker (or the parked poll)
// that has it, so that it outlives a connection that ends meanwhile.
struct Exchange {
    HttpRequest request;
    HttpResponse response;
    BodyPlan plan;
    std::unique_ptr<RequestBodySink> sink;
    std::string piece;          // streamed bytes not yet handed to the sink
    bool sink_refused = false;  // the sink took no more; the answer is in response
    bool worker_lost = false;   // no worker could be had; the answer is a 503
};

struct Connection {
    // Handshake, Head: before a request. Body: a body kept whole. Opening,
    // Streaming, Writing, Finishing: a streamed one. Draining: a body read
    // and dropped before the answer. Working: a worker (or a parked poll)
    // has the request. Sending: the answer goes out. Lingering: ended after
    // its answer, reading what still comes.
    enum class Stage { Handshake, Head, Body, Opening, Streaming, Writing, Finishing, Draining, Working, Sending, Lingering };

    std::uint64_t id = 0;
    UniqueFd fd;
    std::unique_ptr<SSL, SslFree> ssl;
    std::string network;
    std::string address;
    Stage stage = Stage::Head;
    std::uint32_t want = EPOLLIN;     // what the last blocked read or write waits for
    std::uint32_t interest = EPOLLIN;  // what epoll watches now
    bool held = false;      // a worker or a parked poll has the exchange
    bool detached = false;  // out of epoll after an error while held
    bool closed = false;

    std::string in;  // bytes read and not yet taken
    std::string out;
    std::size_t out_at = 0;
    std::shared_ptr<ResponseBodySource> source;
    std::uint64_t source_at = 0;
    std::uint64_t source_end = 0;

    std::shared_ptr<Exchange> x;
    BodyFraming framing;
    std::uint64_t body_left = 0;  // of a Length body
    ChunkedDecoder chunks;
    std::uint64_t dropped = 0;  // body bytes past the limit, or of a refused stream
    bool expects_continue = false;
    bool head_only = false;   // a HEAD request: the answer's body is left out
    bool keep_alive = true;
    bool http10 = false;  // keeps alive only when asked, and is told so
    bool close_after = false;

    std::int64_t waiting_since_ms = 0;  // for the head deadline
    std::int64_t last_byte_ms = 0;      // for the idle cut-off
    std::int64_t body_since_ms = 0;     // 0: no body coming
    std::uint64_t body_bytes = 0;
    std::int64_t held_since_ms = 0;
    std::int64_t linger_until_ms = 0;
};

}  // namespace

struct HttpListener::Impl {
    // One polling thread with its own epoll set; every connection belongs
    // to one of them, and only its thread touches it. Others reach it
    // through the loop's task queue.
    struct Loop {
        std::size_t index = 0;
        UniqueFd epoll;
        UniqueFd wake;
        std::thread thread;
        std::mutex tasks_mutex;
        std::vector<std::function<void()>> tasks;
        std::unordered_map<std::uint64_t, std::unique_ptr<Connection>> connections;
        std::vector<std::uint64_t> ended;
        std::int64_t next_sweep_ms = 0;
        std::int64_t accept_paused_until_ms = 0;
        bool listening = false;

        void post(std::function<void()> task) {
            {
                std::lock_guard lock(tasks_mutex);
                tasks.push_back(std::move(task));
            }
            const std::uint64_t one = 1;
            (void)!::write(wake.get(), &one, sizeof one);
        }
    };

    ListenerLimits limits;
    BlockingPool& workers;
    ExchangeHandlers handlers;
    SslCtxPtr tls;
    int port = 0;
    UniqueFd socket;
    ConnectionCaps caps;
    std::vector<std::shared_ptr<Loop>> loops;
    std::atomic<std::uint64_t> next_id{kFirstConnectionId};
    std::size_t next_loop = 0;  // the accepting thread's only
    std::atomic<bool> stopping{false};
    bool stopped = false;

    Impl(const ListenerLimits& l, BlockingPool& w, ExchangeHandlers h)
        : limits(l), workers(w), handlers(std::move(h)), caps(limits) {}

    // --- the loop ---------------------------------------------------------

    void run(Loop& loop) {
        // A write to a socket the peer has closed fails instead of
        // signalling: the TLS library writes with write(2).
        sigset_t pipe_signal;
        sigemptyset(&pipe_signal);
        sigaddset(&pipe_signal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
        epoll_event events[256];
        while (!stopping.load()) {
            const int count = ::epoll_wait(loop.epoll.get(), events, 256, int(kSweepEveryMs));
            for (int i = 0; i < count; ++i) {
                const std::uint64_t tag = events[i].data.u64;
                if (tag == kWakeTag) {
                    std::uint64_t ignored = 0;
                    (void)!::read(loop.wake.get(), &ignored, sizeof ignored);
                } else if (tag == kListenTag) {
                    accept_all(loop);
                } else if (const auto it = loop.connections.find(tag); it != loop.connections.end()) {
                    on_event(loop, *it->second, events[i].events);
                }
            }
            run_tasks(loop);
            const std::int64_t now = steady_millis();
            if (now >= loop.next_sweep_ms) {
                sweep(loop, now);
                loop.next_sweep_ms = now + kSweepEveryMs;
            }
            bury(loop);
        }
    }

    void run_tasks(Loop& loop) {
        std::vector<std::function<void()>> tasks;
        {
            std::lock_guard lock(loop.tasks_mutex);
            tasks.swap(loop.tasks);
        }
        for (auto& task : tasks) task();
    }

    void bury(Loop& loop) {
        for (const std::uint64_t id : loop.ended) loop.connections.erase(id);
        loop.ended.clear();
    }

    void end(Loop& loop, Connection& c) {
        if (c.closed) return;
        c.closed = true;
        if (!c.detached) ::epoll_ctl(loop.epoll.get(), EPOLL_CTL_DEL, c.fd.get(), nullptr);
        caps.release(c.network);
        loop.ended.push_back(c.id);
    }

    // Ends the connections whose request head is overdue, whose body comes
    // too slowly, that stayed silent too long, or that lingered long enough.
    // A connection whose exchange a worker or a poll holds is not the
    // client's to hurry.
    void sweep(Loop& loop, std::int64_t now) {
        if (loop.listening && loop.accept_paused_until_ms != 0 && now >= loop.accept_paused_until_ms) {
            loop.accept_paused_until_ms = 0;
            watch_listener(loop);
        }
        for (auto& [id, connection] : loop.connections) {
            Connection& c = *connection;
            if (c.closed || c.held) continue;
            if (c.stage == Connection::Stage::Lingering) {
                if (now >= c.linger_until_ms) end(loop, c);
                continue;
            }
            const bool before_head = c.stage == Connection::Stage::Handshake || c.stage == Connection::Stage::Head;
            if ((before_head && now - c.waiting_since_ms >= limits.head_deadline.count()) ||
                now - c.last_byte_ms >= std::int64_t(limits.idle_seconds) * 1000 || body_too_slow(c, now)) {
                end(loop, c);
            }
        }
    }

    bool body_too_slow(const Connection& c, std::int64_t now) const {
        if (c.body_since_ms == 0) return false;
        const std::int64_t elapsed = now - c.body_since_ms;
        if (elapsed < limits.body_grace.count()) return false;
        return c.body_bytes * 1000 < std::uint64_t(elapsed) * limits.body_min_rate;
    }

    // --- accepting --------------------------------------------------------

    void watch_listener(Loop& loop) {
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.u64 = kListenTag;
        ::epoll_ctl(loop.epoll.get(), EPOLL_CTL_ADD, socket.get(), &event);
    }

    // Takes every connection waiting in the backlog, not one a wake-up: a
    // burst of clients would otherwise wait out the others' handshakes.
    void accept_all(Loop& loop) {
        while (loop.listening) {
            sockaddr_storage addr{};
            socklen_t size = sizeof addr;
            const int fd = ::accept4(socket.get(), reinterpret_cast<sockaddr*>(&addr), &size,
                                     SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO) continue;
                if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                    // Out of descriptors: the backlog waits until some are free.
                    ::epoll_ctl(loop.epoll.get(), EPOLL_CTL_DEL, socket.get(), nullptr);
                    loop.accept_paused_until_ms = steady_millis() + kAcceptPauseMs;
                }
                return;
            }
            UniqueFd owned(fd);
            // Before any TLS: a refusal here costs next to nothing.
            const std::string address = address_text(addr);
            if (handlers.admit && !handlers.admit(address)) continue;
            std::string network = network_of(addr);
            if (!caps.take(network)) continue;
            const int on = 1;
            // Small answers leave at once instead of waiting for the peer's
            // delayed acknowledgement.
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            Loop& target = *loops[next_loop++ % loops.size()];
            auto c = std::make_unique<Connection>();
            c->id = next_id++;
            c->fd = std::move(owned);
            c->network = std::move(network);
            c->address = address;
            if (&target == &loop) {
                adopt(loop, std::move(c));
            } else {
                target.post([this, &target, taken = std::shared_ptr<Connection>(c.release())]() mutable {
                    adopt(target, std::unique_ptr<Connection>(new Connection(std::move(*taken))));
                });
            }
        }
    }

    void adopt(Loop& loop, std::unique_ptr<Connection> owned) {
        Connection& c = *owned;
        const std::int64_t now = steady_millis();
        c.waiting_since_ms = now;
        c.last_byte_ms = now;
        if (tls) {
            c.ssl.reset(SSL_new(tls.get()));
            if (!c.ssl || SSL_set_fd(c.ssl.get(), c.fd.get()) != 1) {
                caps.release(c.network);
                return;
            }
            SSL_set_accept_state(c.ssl.get());
            c.stage = Connection::Stage::Handshake;
        }
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.u64 = c.id;
        if (::epoll_ctl(loop.epoll.get(), EPOLL_CTL_ADD, c.fd.get(), &event) != 0) {
            caps.release(c.network);
            return;
        }
        loop.connections.emplace(c.id, std::move(owned));
        drive(loop, c);
    }

    // --- the wire ---------------------------------------------------------

    // What a TLS call that did not move bytes waits for (the thread's error
    // queue is cleared before each call, so that this reads its own).
    Io io_result(Connection& c, int result) {
        switch (SSL_get_error(c.ssl.get(), result)) {
            case SSL_ERROR_WANT_READ: return Io::WantRead;
            case SSL_ERROR_WANT_WRITE: return Io::WantWrite;
            case SSL_ERROR_ZERO_RETURN: return Io::Closed;
            default: ERR_clear_error(); return Io::Failed;
        }
    }

    Io read_some(Connection& c, char* buffer, std::size_t size, std::size_t& got) {
        if (c.ssl) {
            ERR_clear_error();
            const int result = SSL_read(c.ssl.get(), buffer, int(size));
            if (result > 0) {
                got = std::size_t(result);
                return Io::Done;
            }
            return io_result(c, result);
        }
        const ssize_t result = ::recv(c.fd.get(), buffer, size, 0);
        if (result > 0) {
            got = std::size_t(result);
            return Io::Done;
        }
        if (result == 0) return Io::Closed;
        return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? Io::WantRead : Io::Failed;
    }

    Io write_some(Connection& c, const char* data, std::size_t size, std::size_t& put) {
        if (c.ssl) {
            ERR_clear_error();
            const int result = SSL_write(c.ssl.get(), data, int(std::min<std::size_t>(size, 1u << 30)));
            if (result > 0) {
                put = std::size_t(result);
                return Io::Done;
            }
            return io_result(c, result);
        }
        const ssize_t result = ::send(c.fd.get(), data, size, MSG_NOSIGNAL);
        if (result >= 0) {
            put = std::size_t(result);
            return Io::Done;
        }
        return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? Io::WantWrite : Io::Failed;
    }

    static std::uint32_t events_for(Io io) { return io == Io::WantWrite ? EPOLLOUT : EPOLLIN; }

    void set_interest(Loop& loop, Connection& c) {
        if (c.closed || c.detached) return;
        const std::uint32_t interest = c.held ? 0 : c.want;
        if (interest == c.interest) return;
        epoll_event event{};
        event.events = interest;
        event.data.u64 = c.id;
        ::epoll_ctl(loop.epoll.get(), EPOLL_CTL_MOD, c.fd.get(), &event);
        c.interest = interest;
    }

    void on_event(Loop& loop, Connection& c, std::uint32_t events) {
        if ((events & (EPOLLERR | EPOLLHUP)) && c.held) {
            // Nothing can reach the peer any more; the exchange ends once
            // its holder lets go.
            ::epoll_ctl(loop.epoll.get(), EPOLL_CTL_DEL, c.fd.get(), nullptr);
            c.detached = true;
            return;
        }
        if (events & (EPOLLERR | EPOLLHUP)) return end(loop, c);
        drive(loop, c);
    }

    // Moves the connection on as far as the bytes at hand allow: the
    // handshake, writing what is queued, reading and taking requests.
    void drive(Loop& loop, Connection& c) {
        while (!c.closed && !c.held) {
            if (c.stage == Connection::Stage::Handshake) {
                ERR_clear_error();
                const int result = SSL_do_handshake(c.ssl.get());
                if (result == 1) {
                    c.stage = Connection::Stage::Head;
                    continue;
                }
                const Io io = io_result(c, result);
                if (io != Io::WantRead && io != Io::WantWrite) return end(loop, c);
                c.want = events_for(io);
                break;
            }
            if (c.out_at < c.out.size()) {
                std::size_t put = 0;
                const Io io = write_some(c, c.out.data() + c.out_at, c.out.size() - c.out_at, put);
                if (io == Io::Done) {
                    c.out_at += put;
                    c.last_byte_ms = steady_millis();
                    continue;
                }
                if (io != Io::WantRead && io != Io::WantWrite) return end(loop, c);
                c.want = events_for(io);
                break;
            }
            c.out.clear();
            c.out_at = 0;
            if (c.stage == Connection::Stage::Sending) {
                if (!fill_from_source(c)) return end(loop, c);
                if (c.out.empty()) answer_sent(loop, c);
                continue;
            }
            if (c.stage == Connection::Stage::Lingering) {
                if (!linger(c)) return end(loop, c);
                c.want = EPOLLIN;
                break;
            }
            if (take_input(loop, c)) continue;
            if (c.closed || c.held) break;
            char buffer[kReadBlock];
            std::size_t got = 0;
            const Io io = read_some(c, buffer, sizeof buffer, got);
            if (io == Io::Done) {
                c.in.append(buffer, got);
                c.last_byte_ms = steady_millis();
                continue;
            }
            if (io != Io::WantRead && io != Io::WantWrite) return end(loop, c);
            c.want = events_for(io);
            break;
        }
        set_interest(loop, c);
    }

    // The next block of a body read from its source; false: the source failed.
    bool fill_from_source(Connection& c) {
        if (!c.source || c.source_at >= c.source_end) return true;
        const std::size_t size = std::size_t(std::min<std::uint64_t>(kSourceBlock, c.source_end - c.source_at));
        c.out.resize(size);
        const std::int64_t read = c.source->read(c.source_at, c.out.data(), size);
        if (read <= 0) return false;
        c.out.resize(std::size_t(read));
        c.source_at += std::uint64_t(read);
        return true;
    }

    // After the answer of an ended connection: drops what comes until the
    // peer closes; false once it has.
    bool linger(Connection& c) {
        char buffer[kReadBlock];
        while (true) {
            const ssize_t got = ::recv(c.fd.get(), buffer, sizeof buffer, 0);
            if (got > 0) continue;
            return got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
        }
    }

    // --- requests ---------------------------------------------------------

    // Takes what it can of the bytes read: true when it moved on.
    bool take_input(Loop& loop, Connection& c) {
        switch (c.stage) {
            case Connection::Stage::Head: return take_head(loop, c);
            case Connection::Stage::Body: return take_whole_body(loop, c);
            case Connection::Stage::Streaming: return take_streamed_body(loop, c);
            case Connection::Stage::Draining: return drain_body(loop, c);
            default: return false;
        }
    }

    bool take_head(Loop& loop, Connection& c) {
        if (c.in.empty()) return false;
        HeadScan scan = scan_head(c.in);
        if (scan.state == HeadScan::State::Partial) return false;
        if (scan.state == HeadScan::State::Refused) {
            refuse(loop, c, scan.refusal);
            return true;
        }
        c.in.erase(0, scan.consumed);
        begin(loop, c, std::move(scan.head));
        return true;
    }

    void begin(Loop& loop, Connection& c, RequestHead head) {
        c.framing = body_framing(head);
        c.keep_alive = keeps_alive(head);
        c.http10 = head.version == "HTTP/1.0";
        c.x = std::make_shared<Exchange>();
        HttpRequest& req = c.x->request;
        req.method = std::move(head.method);
        req.target = std::move(head.target);
        const auto query = req.target.find('?');
        req.path = percent_decode_path(std::string_view(req.target).substr(0, query));
        if (query != std::string::npos) parse_form_fields(std::string_view(req.target).substr(query + 1), req.params);
        req.headers = std::move(head.headers);
        req.remote_addr = c.address;
        req.secure = bool(tls);
        c.head_only = req.method == "HEAD";
        c.expects_continue = head.version == "HTTP/1.1" && same_name(req.get_header_value("Expect"), "100-continue");
        c.chunks = ChunkedDecoder();
        c.dropped = 0;
        c.body_left = c.framing.length;
        if (c.framing.refusal != 0) return refuse(loop, c, c.framing.refusal);
        BodyPlan& plan = c.x->plan;
        plan = handlers.plan ? handlers.plan(req) : BodyPlan{limits.max_body, false};
        plan.max_body = std::min(plan.max_body, limits.max_body);
        // Its route judges a streamed body's length before reading it. A
        // client waiting for leave to send has sent nothing to drain.
        const std::uint64_t drained_up_to = c.expects_continue ? plan.max_body : kDrainedBodies * plan.max_body;
        if (!plan.streamed && c.framing.kind == BodyFraming::Kind::Length && c.framing.length > drained_up_to) {
            return refuse(loop, c, 413);
        }
        const bool body_coming = c.framing.kind != BodyFraming::Kind::None;
        if (body_coming) {
            c.body_since_ms = steady_millis();
            c.body_bytes = 0;
        }
        if (plan.streamed) return open_stream(loop, c);
        if (!body_coming) return hand_to_worker(loop, c);
        c.stage = Connection::Stage::Body;
        send_continue(c);
    }

    // A client that waits for leave to send its body gets it once the body
    // will be read.
    void send_continue(Connection& c) {
        if (!c.expects_continue) return;
        c.expects_continue = false;
        c.out += "HTTP/1.1 100 Continue\r\n\r\n";
    }

    // Takes body bytes from what was read: into `into` when given, else
    // dropped. Whether the body is complete; a malformed chunk is refused.
    enum class BodyStep { More, Done, Malformed };
    BodyStep take_body_bytes(Connection& c, std::size_t most, std::string* into) {
        const std::string_view available = std::string_view(c.in).substr(0, most);
        std::size_t taken = 0;
        if (c.framing.kind == BodyFraming::Kind::Chunked) {
            std::string scratch;
            taken = c.chunks.feed(available, into ? *into : scratch);
        } else {
            taken = std::size_t(std::min<std::uint64_t>(c.body_left, available.size()));
            if (into) into->append(available.data(), taken);
            c.body_left -= taken;
        }
        c.in.erase(0, taken);
        c.body_bytes += taken;
        if (c.framing.kind == BodyFraming::Kind::Chunked) {
            if (c.chunks.refused()) return BodyStep::Malformed;
            if (!c.chunks.done()) return BodyStep::More;
        } else if (c.body_left > 0) {
            return BodyStep::More;
        }
        c.body_since_ms = 0;
        return BodyStep::Done;
    }

    bool take_whole_body(Loop& loop, Connection& c) {
        if (c.in.empty()) return false;
        std::string taken;
        const BodyStep step = take_body_bytes(c, c.in.size(), &taken);
        std::string& body = c.x->request.body;
        const std::size_t max_body = c.x->plan.max_body;
        const std::size_t room = body.size() < max_body ? max_body - body.size() : 0;
        body.append(taken, 0, std::min(room, taken.size()));
        c.dropped += taken.size() - std::min(room, taken.size());
        if (step == BodyStep::Malformed) {
            refuse(loop, c, 400);
        } else if (c.dropped > kDrainedBodies * max_body || (step == BodyStep::Done && c.dropped > 0)) {
            refuse(loop, c, 413);
        } else if (step == BodyStep::Done) {
            hand_to_worker(loop, c);
        }
        return true;
    }

    bool take_streamed_body(Loop& loop, Connection& c) {
        Exchange& x = *c.x;
        const bool none = c.framing.kind == BodyFraming::Kind::None;
        if (!none && c.in.empty()) return false;
        const BodyStep step =
            none ? BodyStep::Done : take_body_bytes(c, kStreamPieceBytes - x.piece.size(), &x.piece);
        if (step == BodyStep::Malformed) {
            refuse(loop, c, 400);
        } else if (step == BodyStep::Done) {
            write_piece(loop, c, true);
        } else if (x.piece.size() >= kStreamPieceBytes) {
            write_piece(loop, c, false);
        }
        return true;
    }

    bool drain_body(Loop& loop, Connection& c) {
        const bool none = c.framing.kind == BodyFraming::Kind::None;
        if (!none && c.in.empty()) return false;
        const std::size_t before = c.in.size();
        const BodyStep step = none ? BodyStep::Done : take_body_bytes(c, c.in.size(), nullptr);
        c.dropped += before - c.in.size();
        if (step == BodyStep::Malformed || c.dropped > kDrainedBodies * c.x->plan.max_body) {
            c.close_after = true;
            send_answer(loop, c);
        } else if (step == BodyStep::Done) {
            send_answer(loop, c);
        }
        return true;
    }

    // --- workers ----------------------------------------------------------

    // Runs `work` on a worker with the exchange while the connection waits
    // (its time not counted against the client); worker_done then moves it
    // on, on its own loop. `work` answers false when it handed `back` on to
    // be called later. A worker that cannot be had leaves the answer "503
    // service_busy".
    template <class Work>
    void on_worker(Loop& loop, Connection& c, Connection::Stage stage, Work work) {
        c.stage = stage;
        c.held = true;
        c.held_since_ms = steady_millis();
        std::shared_ptr<Exchange> x = c.x;
        // `back` holds the exchange too: a parked poll keeps the request and
        // response it answers into, whatever became of the connection.
        auto back = [this, weak = std::weak_ptr<Loop>(loops[loop.index]), id = c.id, x] {
            if (auto target = weak.lock()) target->post([this, id, target = target.get()] { worker_done(*target, id); });
        };
        workers.spawn(
            [x, work, back] {
                if (work(*x, back)) back();
            },
            [this, x, back](std::string) {
                x->sink.reset();
                x->response = HttpResponse{};
                x->request.refusal = 503;
                handlers.answer(x->request, x->response);
                x->worker_lost = true;
                back();
            });
    }

    void hand_to_worker(Loop& loop, Connection& c) {
        on_worker(loop, c, Connection::Stage::Working, [this](Exchange& x, const std::function<void()>& back) {
            handlers.answer(x.request, x.response);
            // A deferred answer holds no worker and counts no idle time
            // until it is written.
            if (auto defer = std::move(x.response.defer)) {
                x.response.defer = nullptr;
                defer(back);
                return false;
            }
            return true;
        });
    }

    void open_stream(Loop& loop, Connection& c) {
        on_worker(loop, c, Connection::Stage::Opening, [this](Exchange& x, const std::function<void()>&) {
            x.sink = handlers.open(x.request, x.response);
            return true;
        });
    }

    // Hands the gathered piece to the sink; with `last`, finishes it too.
    void write_piece(Loop& loop, Connection& c, bool last) {
        const auto stage = last ? Connection::Stage::Finishing : Connection::Stage::Writing;
        on_worker(loop, c, stage, [last](Exchange& x, const std::function<void()>&) {
            const bool kept = x.piece.empty() || x.sink->write(x.piece, x.response);
            x.piece.clear();
            if (!kept) {
                x.sink.reset();
                x.sink_refused = true;
            } else if (last) {
                x.sink->finish(x.response);
                x.sink.reset();
            }
            return true;
        });
    }

    void worker_done(Loop& loop, std::uint64_t id) {
        const auto it = loop.connections.find(id);
        if (it == loop.connections.end()) return;
        Connection& c = *it->second;
        const std::int64_t now = steady_millis();
        c.held = false;
        if (c.body_since_ms != 0) c.body_since_ms += now - c.held_since_ms;
        c.last_byte_ms = now;
        if (c.detached) return end(loop, c);
        Exchange& x = *c.x;
        switch (c.stage) {
            case Connection::Stage::Opening:
                if (!x.sink && x.response.close_unread && !x.worker_lost) {
                    c.close_after = true;
                    send_answer(loop, c);
                } else {
                    c.stage = x.sink ? Connection::Stage::Streaming : Connection::Stage::Draining;
                    send_continue(c);
                }
                break;
            case Connection::Stage::Writing:
                c.stage = x.sink_refused || x.worker_lost ? Connection::Stage::Draining : Connection::Stage::Streaming;
                break;
            default:
                send_answer(loop, c);
                break;
        }
        drive(loop, c);
    }

    // --- answers ----------------------------------------------------------

    // A request whose framing is refused is answered at once, here, and the
    // connection ends with the answer: what follows on the wire cannot be
    // trusted to start a request.
    void refuse(Loop& loop, Connection& c, int status) {
        if (!c.x) {
            c.x = std::make_shared<Exchange>();
            c.x->request.remote_addr = c.address;
            c.x->request.secure = bool(tls);
        }
        c.x->sink.reset();
        c.x->response = HttpResponse{};
        c.x->request.refusal = status;
        c.body_since_ms = 0;
        handlers.answer(c.x->request, c.x->response);
        c.close_after = true;
        send_answer(loop, c);
    }

    void send_answer(Loop& loop, Connection& c) {
        HttpResponse& res = c.x->response;
        c.body_since_ms = 0;
        if (res.drop) return end(loop, c);
        if (!c.keep_alive || same_name(res.get_header_value("Connection"), "close")) c.close_after = true;
        std::string head = "HTTP/1.1 " + std::to_string(res.status) + " " + reason_of(res.status) + "\r\n";
        for (const auto& [name, value] : res.headers) {
            if (route_may_send(name, value)) head += name + ": " + value + "\r\n";
        }
        if (c.close_after) {
            head += "Connection: close\r\n";
        } else if (c.http10) {
            head += "Connection: keep-alive\r\n";
        }
        const std::uint64_t length = res.source ? res.source_length : res.body.size();
        if (!has_no_body(res.status)) head += "Content-Length: " + std::to_string(length) + "\r\n";
        head += "\r\n";
        c.out += head;
        c.source.reset();
        if (!c.head_only && !has_no_body(res.status)) {
            if (res.source) {
                c.source = res.source;
                c.source_at = 0;
                c.source_end = res.source_length;
            } else {
                c.out += res.body;
            }
        }
        c.stage = Connection::Stage::Sending;
    }

    void answer_sent(Loop&, Connection& c) {
        c.source.reset();
        c.x.reset();
        if (c.close_after) {
            c.stage = Connection::Stage::Lingering;
            c.linger_until_ms = steady_millis() + kLingerMs;
            if (c.ssl) (void)SSL_shutdown(c.ssl.get());
            ERR_clear_error();
            ::shutdown(c.fd.get(), SHUT_WR);
            return;
        }
        c.stage = Connection::Stage::Head;
        c.waiting_since_ms = steady_millis();
        c.body_since_ms = 0;
        c.framing = BodyFraming{};
    }

    // --- life -------------------------------------------------------------

    void stop_accepting() {
        if (loops.empty()) return;
        Loop& first = *loops.front();
        auto stop = [this, &first] {
            if (!first.listening) return;
            first.listening = false;
            ::epoll_ctl(first.epoll.get(), EPOLL_CTL_DEL, socket.get(), nullptr);
            socket = UniqueFd();
        };
        if (!first.thread.joinable() || stopping.load()) return stop();
        std::promise<void> done;
        first.post([&] {
            stop();
            done.set_value();
        });
        done.get_future().wait();
    }

    void stop() {
        if (stopped) return;
        stopped = true;
        stop_accepting();
        stopping = true;
        for (auto& loop : loops) {
            loop->post([] {});
            if (loop->thread.joinable()) loop->thread.join();
        }
        for (auto& loop : loops) {
            for (auto& [id, c] : loop->connections) caps.release(c->network);
            loop->connections.clear();
        }
    }
};

HttpListener::HttpListener(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Result<std::unique_ptr<HttpListener>> HttpListener::start(const std::string& host, int port,
                                                          std::optional<ListenerTls> tls,
                                                          const ListenerLimits& limits, BlockingPool& workers,
                                                          ExchangeHandlers handlers) {
    auto impl = std::make_unique<Impl>(limits, workers, std::move(handlers));
    if (tls) {
        auto ctx = server_tls_context(tls->cert_pem, tls->key_pem);
        if (!ctx) return fail("tls_setup_failed: listener");
        impl->tls = std::move(*ctx);
    }
    impl->socket = TRY(listening_socket(host, port, limits.backlog));
    impl->port = bound_port(impl->socket.get());
    const std::size_t threads = std::max(1u, limits.polling_threads);
    for (std::size_t i = 0; i < threads; ++i) {
        auto loop = std::make_shared<Impl::Loop>();
        loop->index = i;
        loop->epoll = UniqueFd(::epoll_create1(EPOLL_CLOEXEC));
        loop->wake = UniqueFd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
        if (!loop->epoll.valid() || !loop->wake.valid()) return fail("cannot listen on " + host);
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.u64 = kWakeTag;
        ::epoll_ctl(loop->epoll.get(), EPOLL_CTL_ADD, loop->wake.get(), &event);
        impl->loops.push_back(std::move(loop));
    }
    Impl::Loop& first = *impl->loops.front();
    first.listening = true;
    impl->watch_listener(first);
    for (auto& loop : impl->loops) {
        loop->thread = std::thread([p = impl.get(), l = loop.get()] { p->run(*l); });
    }
    return std::unique_ptr<HttpListener>(new HttpListener(std::move(impl)));
}

int HttpListener::port() const { return impl_->port; }

void HttpListener::stop_accepting() { impl_->stop_accepting(); }

void HttpListener::stop() { impl_->stop(); }

HttpListener::~HttpListener() { stop(); }

}  // namespace pw::service
