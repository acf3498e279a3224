#include "service/http_listener.h"

#include <arpa/inet.h>
#include <gnutls/gnutls.h>
#include <microhttpd.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "core/unique_fd.h"

namespace pw::service {
namespace {

using SteadyClock = std::chrono::steady_clock;

std::int64_t steady_millis() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now().time_since_epoch()).count();
}

// One TCP connection. Lives from libmicrohttpd's start notice to its close
// notice; the socket is closed only after the close notice, so while a peer
// is in the registry its descriptor is still its own.
struct Peer {
    int fd = -1;
    std::string network;  // the address, or an IPv6 address's /64
    std::atomic<bool> in_handshake{false};
    std::atomic<bool> head_done{false};
    // Since the accept, the TLS handshake's end or the last exchange.
    std::atomic<std::int64_t> waiting_since_ms{0};
    // The body being read: since when (0: none), how many bytes so far, and
    // since when a worker holds the exchange (0: none).
    std::atomic<std::int64_t> body_since_ms{0};
    std::atomic<std::uint64_t> body_bytes{0};
    std::atomic<std::int64_t> held_since_ms{0};
    bool cut = false;    // under the registry's lock
    bool idle_limited = false;  // on the connection's own polling thread
    std::string target;  // the request target as sent, between the URI notice and the head
};

struct Exchange {
    // Body, Working, Ready: a body kept whole. Opening, Opened, Streaming,
    // Writing, Draining: a streamed one (Opened waits for libmicrohttpd's
    // repeated first call after the resume).
    enum class Stage { Body, Working, Ready, Opening, Opened, Streaming, Writing, Draining } stage = Stage::Body;
    HttpRequest request;
    HttpResponse response;
    BodyPlan plan;
    std::size_t discarded = 0;  // body bytes past the limit, or of a refused stream
    std::unique_ptr<RequestBodySink> sink;
    std::string piece;  // streamed bytes not yet handed to the sink
};

Peer* peer_of(MHD_Connection* connection) {
    const auto* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    return info ? static_cast<Peer*>(info->socket_context) : nullptr;
}

// The TLS library calls its handshake hook with the session alone, so the
// sessions still in their handshake are found here.
struct Handshakes {
    std::mutex mutex;
    std::unordered_map<gnutls_session_t, Peer*> peers;
};

Handshakes& handshakes() {
    static Handshakes registry;
    return registry;
}

// The client's Finished is the last of its handshake, in every version.
int on_handshake_message(gnutls_session_t session, unsigned, unsigned, unsigned incoming, const gnutls_datum_t*) {
    if (!incoming) return 0;
    Handshakes& all = handshakes();
    std::lock_guard lock(all.mutex);
    const auto it = all.peers.find(session);
    if (it == all.peers.end()) return 0;
    it->second->waiting_since_ms = steady_millis();
    it->second->in_handshake = false;
    all.peers.erase(it);
    return 0;
}

gnutls_session_t tls_session_of(MHD_Connection* connection) {
    const auto* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_GNUTLS_SESSION);
    return info ? static_cast<gnutls_session_t>(info->tls_session) : nullptr;
}

void watch_handshake(MHD_Connection* connection, Peer& peer) {
    gnutls_session_t session = tls_session_of(connection);
    if (!session) return;
    {
        std::lock_guard lock(handshakes().mutex);
        handshakes().peers[session] = &peer;
    }
    peer.in_handshake = true;
    gnutls_handshake_set_hook_function(session, GNUTLS_HANDSHAKE_FINISHED, GNUTLS_HOOK_POST, &on_handshake_message);
}

void forget_handshake(MHD_Connection* connection) {
    gnutls_session_t session = tls_session_of(connection);
    if (!session) return;
    std::lock_guard lock(handshakes().mutex);
    handshakes().peers.erase(session);
}

void body_arrived(MHD_Connection* connection, std::size_t bytes) {
    if (Peer* peer = peer_of(connection)) peer->body_bytes += bytes;
}

void body_ended(MHD_Connection* connection) {
    if (Peer* peer = peer_of(connection)) peer->body_since_ms = 0;
}

// A worker's time with the exchange moves the body's start on by as much.
void suspend_for_worker(MHD_Connection* connection) {
    if (Peer* peer = peer_of(connection)) peer->held_since_ms = steady_millis();
    MHD_suspend_connection(connection);
}

void resume_from_worker(MHD_Connection* connection) {
    if (Peer* peer = peer_of(connection)) {
        const std::int64_t since = peer->held_since_ms.exchange(0);
        if (since != 0 && peer->body_since_ms.load() != 0) peer->body_since_ms += steady_millis() - since;
    }
    MHD_resume_connection(connection);
}

// What the connection caps count by: an IPv4 address, or the /64 of an IPv6
// one (a single client commonly holds a whole /64).
std::string network_of(MHD_Connection* connection) {
    const auto* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    if (!info || !info->client_addr) return {};
    const sockaddr* addr = info->client_addr;
    if (addr->sa_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in*>(addr)->sin_addr;
        return std::string(reinterpret_cast<const char*>(&v4), sizeof v4);
    }
    if (addr->sa_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6*>(addr)->sin6_addr;
        return "6" + std::string(reinterpret_cast<const char*>(&v6), 8);
    }
    return {};
}

std::string address_text(const sockaddr* addr) {
    if (!addr) return {};
    char text[INET6_ADDRSTRLEN] = {};
    if (addr->sa_family == AF_INET) {
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(addr)->sin_addr, text, sizeof text);
    } else if (addr->sa_family == AF_INET6) {
        ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(addr)->sin6_addr, text, sizeof text);
    }
    return text;
}

std::string address_text(MHD_Connection* connection) {
    const auto* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    return info ? address_text(info->client_addr) : std::string();
}

MHD_Result collect_header(void* cls, MHD_ValueKind, const char* key, std::size_t key_size, const char* value,
                          std::size_t value_size) {
    static_cast<HeaderList*>(cls)->emplace_back(std::string(key, key_size),
                                                value ? std::string(value, value_size) : std::string());
    return MHD_YES;
}

bool announces_body(const HttpRequest& req) {
    if (req.get_header_value("Transfer-Encoding").find("chunked") != std::string::npos) return true;
    const std::string length = req.get_header_value("Content-Length");
    return !length.empty() && length != "0";
}

// A body over the limit is still read (and dropped) up to this many times
// the limit, so that the peer is reading when the refusal comes: a
// connection closed on unread bytes is reset, and the peer may lose the
// answer. Past it the connection ends.
constexpr std::size_t kDrainedBodies = 8;

bool same_token(std::string_view a, std::string_view b) {
    return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// A header value may hold visible characters, spaces and tabs only: a bare
// CR or another control byte is read differently by different readers.
bool has_control_byte(std::string_view text) {
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && byte != '\t') || byte == 0x7f) return true;
    }
    return false;
}

bool is_token(std::string_view text) {
    if (text.empty()) return false;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) == 0 && std::string_view("!#$%&'*+-.^_`|~").find(c) == std::string_view::npos) {
            return false;
        }
    }
    return true;
}

// The refusals made before the body, for framing two readers could take
// differently: a length given twice or beside a transfer coding, a coding
// other than chunked alone (the only one read), a value with control bytes,
// a header name that is not a token, an HTTP/1.1
// request without exactly one Host; a body on a method whose
// routes read none, and a body too large even to drain.
int framing_refusal(const HttpRequest& req, std::string_view version, const BodyPlan& plan) {
    for (const auto& [name, value] : req.headers) {
        if (!is_token(name) || has_control_byte(value)) return 400;
    }
    if (req.get_header_value_count("Content-Length") > 1) return 400;
    const std::size_t codings = req.get_header_value_count("Transfer-Encoding");
    if (codings > 1) return 400;
    if (codings == 1) {
        if (req.has_header("Content-Length")) return 400;
        if (!same_token(trimmed(req.get_header_value("Transfer-Encoding")), "chunked")) return 400;
    }
    if (version == "HTTP/1.1" && req.get_header_value_count("Host") != 1) return 400;
    const bool body_unread = req.method == "GET" || req.method == "HEAD" || req.method == "OPTIONS";
    if (body_unread && announces_body(req)) return 400;
    if (plan.streamed) return 0;  // its route judges the length before reading
    const std::size_t max_body = plan.max_body;
    const std::string length = req.get_header_value("Content-Length");
    if (!length.empty() && std::strtoull(length.c_str(), nullptr, 10) > kDrainedBodies * max_body) return 413;
    return 0;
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
    UniqueFd fd(::socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) return fail(where);
    const int on = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // Accepted sockets inherit it: small answers leave at once instead of
    // waiting for the peer's delayed acknowledgement.
    ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    if (::bind(fd.get(), found->ai_addr, found->ai_addrlen) != 0 || ::listen(fd.get(), backlog) != 0) {
        return fail(where);
    }
    return fd;
}

// GnuTLS's usual choice, with AES-128-GCM and its SHA-256 key schedule
// first: a handshake then hashes with SHA-256, which the processor does in
// hardware, instead of SHA-384.
constexpr const char* kTlsPriorities =
    "NORMAL:%SERVER_PRECEDENCE:-CIPHER-ALL:+AES-128-GCM:+CHACHA20-POLY1305:+AES-256-GCM";

// libmicrohttpd counts a connection's silence from its accept, through the
// TLS handshake, and 34 handshakes at once on a loaded machine take about the
// idle limit. Until its first head is in, a connection is bounded by the
// handshake's and the head's deadlines instead (the sweeper ends it then).
unsigned first_head_seconds(const ListenerLimits& limits) {
    const auto longest = std::max(limits.head_deadline, limits.handshake_deadline);
    return std::max(limits.idle_seconds, unsigned(std::chrono::ceil<std::chrono::seconds>(longest).count()));
}

// How long a stopping listener waits for the answers it still has to write.
constexpr std::chrono::milliseconds kStopDrain{3'000};

int bound_port(int fd) {
    sockaddr_storage addr{};
    socklen_t size = sizeof addr;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &size) != 0) return 0;
    if (addr.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port);
    return ntohs(reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
}

}  // namespace

struct HttpListener::Impl {
    ListenerLimits limits;
    BlockingPool& workers;
    ExchangeHandlers handlers;
    bool secure = false;
    int port = 0;
    UniqueFd socket;
    std::optional<ListenerTls> tls;  // libmicrohttpd reads the PEM texts for its whole life
    MHD_Daemon* daemon = nullptr;

    std::mutex peers_mutex;
    std::unordered_set<Peer*> peers;
    std::unordered_map<std::string, unsigned> per_network;  // open connections
    std::condition_variable sweep_wake;
    bool stopping = false;
    std::thread sweeper;
    std::atomic<int> exchanges{0};  // begun and not yet completed
    std::atomic<bool> accepting{true};

    Impl(const ListenerLimits& l, BlockingPool& w, ExchangeHandlers h)
        : limits(l), workers(w), handlers(std::move(h)) {}

    bool head_overdue(const Peer& peer, std::int64_t now) const {
        if (peer.head_done.load()) return false;
        const auto deadline = peer.in_handshake.load() ? limits.handshake_deadline : limits.head_deadline;
        return peer.waiting_since_ms.load() <= now - deadline.count();
    }

    bool body_too_slow(const Peer& peer, std::int64_t now) const {
        const std::int64_t since = peer.body_since_ms.load();
        if (since == 0 || peer.held_since_ms.load() != 0) return false;
        const std::int64_t elapsed = now - since;
        if (elapsed < limits.body_grace.count()) return false;
        return peer.body_bytes.load() * 1000 < std::uint64_t(elapsed) * limits.body_min_rate;
    }

    // Ends the connections whose request head is overdue or whose body
    // comes too slowly. Shutting the socket down makes libmicrohttpd see the
    // end of the stream and close it on its own thread.
    void sweep_loop() {
        std::unique_lock lock(peers_mutex);
        while (!stopping) {
            sweep_wake.wait_for(lock, std::chrono::milliseconds(100));
            const std::int64_t now = steady_millis();
            for (Peer* peer : peers) {
                if (peer->cut || (!head_overdue(*peer, now) && !body_too_slow(*peer, now))) continue;
                ::shutdown(peer->fd, SHUT_RDWR);
                peer->cut = true;
            }
        }
    }

    // Under the registry's lock, with the new peer counted.
    bool over_share(unsigned held) const {
        if (held > limits.connections_per_address) return true;
        const unsigned open = unsigned(peers.size());
        return open + limits.reserved_connections > limits.connections && held > limits.few_connections;
    }

    void connection_notice(MHD_Connection* connection, void** socket_context, MHD_ConnectionNotificationCode code) {
        if (code == MHD_CONNECTION_NOTIFY_STARTED) {
            auto* peer = new Peer;
            const auto* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
            peer->fd = info ? info->connect_fd : -1;
            peer->network = network_of(connection);
            peer->waiting_since_ms = steady_millis();
            if (secure) watch_handshake(connection, *peer);
            std::lock_guard lock(peers_mutex);
            peers.insert(peer);
            *socket_context = peer;
            if (over_share(++per_network[peer->network])) {
                ::shutdown(peer->fd, SHUT_RDWR);
                peer->cut = true;
            }
            return;
        }
        auto* peer = static_cast<Peer*>(*socket_context);
        if (!peer) return;
        if (secure) forget_handshake(connection);
        {
            std::lock_guard lock(peers_mutex);
            peers.erase(peer);
            if (const auto it = per_network.find(peer->network); it != per_network.end() && --it->second == 0) {
                per_network.erase(it);
            }
        }
        delete peer;
        *socket_context = nullptr;
    }

    void begin(Exchange& x, MHD_Connection* connection, const char* url, const char* method, const char* version) {
        Peer* peer = peer_of(connection);
        if (peer) {
            peer->head_done = true;
            x.request.target = std::move(peer->target);
            // The handshake and the first head are over: silence is now the
            // idle limit's to end.
            if (!peer->idle_limited) {
                MHD_set_connection_option(connection, MHD_CONNECTION_OPTION_TIMEOUT, limits.idle_seconds);
                peer->idle_limited = true;
            }
        }
        HttpRequest& req = x.request;
        req.method = method;
        req.path = url;
        if (req.target.empty()) req.target = req.path;
        const auto query = req.target.find('?');
        if (query != std::string::npos) parse_form_fields(std::string_view(req.target).substr(query + 1), req.params);
        MHD_get_connection_values_n(connection, MHD_HEADER_KIND, collect_header, &req.headers);
        req.remote_addr = address_text(connection);
        req.secure = secure;
        x.plan = handlers.plan ? handlers.plan(req) : BodyPlan{limits.max_body, false};
        x.plan.max_body = std::min(x.plan.max_body, limits.max_body);
        req.refusal = framing_refusal(req, version ? version : "", x.plan);
        if (peer && req.refusal == 0 && announces_body(req)) {
            peer->body_bytes = 0;
            peer->body_since_ms = steady_millis();
        }
    }

    MHD_Result take_body(Exchange& x, MHD_Connection* connection, const char* data, std::size_t size) {
        body_arrived(connection, size);
        std::string& body = x.request.body;
        const std::size_t max_body = x.plan.max_body;
        const std::size_t room = body.size() < max_body ? max_body - body.size() : 0;
        body.append(data, std::min(room, size));
        x.discarded += size - std::min(room, size);
        return x.discarded > kDrainedBodies * max_body ? MHD_NO : MHD_YES;
    }

    // Suspends the connection while `work` runs on a worker; `then` runs
    // there after it, before the resume. A worker that cannot be had leaves
    // the answer "503 service_busy" and a drained body.
    template <class Work>
    void on_worker(Exchange& x, MHD_Connection* connection, Work work) {
        suspend_for_worker(connection);
        workers.spawn(
            [connection, work] {
                work();
                resume_from_worker(connection);
            },
            [this, &x, connection](std::string) {
                x.sink.reset();
                x.response = HttpResponse{};
                x.request.refusal = 503;
                handlers.answer(x.request, x.response);
                x.stage = Exchange::Stage::Draining;
                resume_from_worker(connection);
            });
    }

    void open_stream(Exchange& x, MHD_Connection* connection) {
        x.stage = Exchange::Stage::Opening;
        on_worker(x, connection, [this, &x] {
            x.sink = handlers.open(x.request, x.response);
            x.stage = Exchange::Stage::Opened;
        });
    }

    // Hands the gathered piece to the sink; with `last`, finishes it too.
    void write_piece(Exchange& x, MHD_Connection* connection, bool last) {
        x.stage = last ? Exchange::Stage::Working : Exchange::Stage::Writing;
        on_worker(x, connection, [&x, last] {
            const bool kept = x.piece.empty() || x.sink->write(x.piece, x.response);
            x.piece.clear();
            if (!kept) {
                x.sink.reset();
                x.stage = last ? Exchange::Stage::Ready : Exchange::Stage::Draining;
                return;
            }
            if (last) {
                x.sink->finish(x.response);
                x.sink.reset();
                x.stage = Exchange::Stage::Ready;
                return;
            }
            x.stage = Exchange::Stage::Streaming;
        });
    }

    // Body bytes are taken only in the stages that take them; while a worker
    // has the exchange they stay with libmicrohttpd (the connection is
    // suspended meanwhile) and come again after the resume.
    MHD_Result on_stream(Exchange& x, MHD_Connection* connection, const char* upload, std::size_t* upload_size) {
        const std::size_t size = *upload_size;
        switch (x.stage) {
            case Exchange::Stage::Opened:
                // The first call again, after the resume, still before the body.
                if (!x.sink && x.response.close_unread) {
                    x.response.set_header("Connection", "close");
                    return send(x, connection);
                }
                x.stage = x.sink ? Exchange::Stage::Streaming : Exchange::Stage::Draining;
                if (size == 0) return MHD_YES;
                return on_stream(x, connection, upload, upload_size);
            case Exchange::Stage::Streaming:
                if (size == 0) {
                    body_ended(connection);
                    write_piece(x, connection, true);
                    return MHD_YES;
                }
                body_arrived(connection, size);
                x.piece.append(upload, size);
                *upload_size = 0;
                if (x.piece.size() >= kStreamPieceBytes) write_piece(x, connection, false);
                return MHD_YES;
            case Exchange::Stage::Draining:
                if (size == 0) {
                    body_ended(connection);
                    return send(x, connection);
                }
                body_arrived(connection, size);
                x.discarded += size;
                *upload_size = 0;
                return x.discarded > kDrainedBodies * x.plan.max_body ? MHD_NO : MHD_YES;
            case Exchange::Stage::Ready:
                return send(x, connection);
            default:
                return MHD_YES;
        }
    }

    void hand_to_worker(Exchange& x, MHD_Connection* connection) {
        x.stage = Exchange::Stage::Working;
        if (x.discarded > 0) x.request.refusal = 413;
        body_ended(connection);
        MHD_suspend_connection(connection);
        auto done = [connection, &x] {
            x.stage = Exchange::Stage::Ready;
            MHD_resume_connection(connection);
        };
        workers.spawn(
            [this, &x, done] {
                handlers.answer(x.request, x.response);
                // A deferred answer keeps the connection suspended (no
                // worker held, no idle time counted) until it is written.
                if (auto defer = std::move(x.response.defer)) {
                    x.response.defer = nullptr;
                    return defer(done);
                }
                done();
            },
            [this, &x, done](std::string) {
                x.response = HttpResponse{};
                x.request.refusal = 503;
                handlers.answer(x.request, x.response);
                done();
            });
    }

    static ssize_t read_source(void* cls, std::uint64_t offset, char* out, std::size_t size) {
        const std::int64_t read = (*static_cast<std::shared_ptr<ResponseBodySource>*>(cls))->read(offset, out, size);
        if (read < 0) return MHD_CONTENT_READER_END_WITH_ERROR;
        if (read == 0) return MHD_CONTENT_READER_END_OF_STREAM;
        return ssize_t(read);
    }

    static void free_source(void* cls) { delete static_cast<std::shared_ptr<ResponseBodySource>*>(cls); }

    static MHD_Response* answer_body(HttpResponse& res) {
        if (!res.source) {
            return MHD_create_response_from_buffer(res.body.size(), res.body.data(), MHD_RESPMEM_MUST_COPY);
        }
        // Sent as it is read, a block at a time, never whole in memory.
        constexpr std::size_t kSourceBlock = 256u << 10;
        auto* holder = new std::shared_ptr<ResponseBodySource>(res.source);
        MHD_Response* answer =
            MHD_create_response_from_callback(res.source_length, kSourceBlock, &read_source, holder, &free_source);
        if (!answer) delete holder;
        return answer;
    }

    static MHD_Result send(Exchange& x, MHD_Connection* connection) {
        if (x.response.drop) return MHD_NO;
        HttpResponse& res = x.response;
        MHD_Response* answer = answer_body(res);
        if (!answer) return MHD_NO;
        for (const auto& [name, value] : res.headers) MHD_add_response_header(answer, name.c_str(), value.c_str());
        const MHD_Result queued = MHD_queue_response(connection, unsigned(res.status), answer);
        MHD_destroy_response(answer);
        return queued;
    }

    MHD_Result on_request(MHD_Connection* connection, const char* url, const char* method, const char* version,
                          const char* upload,
                          std::size_t* upload_size, void** request_context) {
        auto* x = static_cast<Exchange*>(*request_context);
        if (!x) {
            x = new Exchange;
            ++exchanges;
            *request_context = x;
            begin(*x, connection, url, method, version);
            if (x->request.refusal == 0) {
                if (x->plan.streamed) open_stream(*x, connection);
                return MHD_YES;
            }
            // Refused before its body: answered at once, and the connection
            // ends with the answer since the body is left unread.
            handlers.answer(x->request, x->response);
            x->response.set_header("Connection", "close");
            return send(*x, connection);
        }
        if (x->plan.streamed) return on_stream(*x, connection, upload, upload_size);
        switch (x->stage) {
            case Exchange::Stage::Body:
                if (*upload_size > 0) {
                    const MHD_Result kept = take_body(*x, connection, upload, *upload_size);
                    *upload_size = 0;
                    return kept;
                }
                hand_to_worker(*x, connection);
                return MHD_YES;
            case Exchange::Stage::Working:
                return MHD_YES;
            case Exchange::Stage::Ready:
                return send(*x, connection);
            default:
                return MHD_NO;
        }
    }

    static void on_completed(void* cls, MHD_Connection* connection, void** request_context,
                             MHD_RequestTerminationCode) {
        if (*request_context) {
            delete static_cast<Exchange*>(*request_context);
            --static_cast<Impl*>(cls)->exchanges;
        }
        *request_context = nullptr;
        if (Peer* peer = peer_of(connection)) {
            peer->waiting_since_ms = steady_millis();
            peer->head_done = false;
            peer->body_since_ms = 0;
        }
    }

    static void* on_uri(void*, const char* uri, MHD_Connection* connection) {
        if (Peer* peer = peer_of(connection)) peer->target = uri;
        return nullptr;
    }
};

namespace {

MHD_Result request_entry(void* cls, MHD_Connection* connection, const char* url, const char* method,
                         const char* version, const char* upload, std::size_t* upload_size, void** request_context) {
    return static_cast<HttpListener::Impl*>(cls)->on_request(connection, url, method, version, upload, upload_size,
                                                             request_context);
}

// Straight after accept, before the library makes a connection or a TLS
// session of it: a refusal here costs next to nothing.
MHD_Result accept_entry(void* cls, const sockaddr* addr, socklen_t) {
    const auto* impl = static_cast<HttpListener::Impl*>(cls);
    if (!impl->accepting.load()) return MHD_NO;
    return !impl->handlers.admit || impl->handlers.admit(address_text(addr)) ? MHD_YES : MHD_NO;
}

void connection_entry(void* cls, MHD_Connection* connection, void** socket_context,
                      MHD_ConnectionNotificationCode code) {
    static_cast<HttpListener::Impl*>(cls)->connection_notice(connection, socket_context, code);
}

}  // namespace

HttpListener::HttpListener(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Result<std::unique_ptr<HttpListener>> HttpListener::start(const std::string& host, int port,
                                                          std::optional<ListenerTls> tls,
                                                          const ListenerLimits& limits, BlockingPool& workers,
                                                          ExchangeHandlers handlers) {
    auto impl = std::make_unique<Impl>(limits, workers, std::move(handlers));
    impl->socket = TRY(listening_socket(host, port, limits.backlog));
    impl->port = bound_port(impl->socket.get());
    impl->secure = tls.has_value();
    impl->tls = std::move(tls);

    unsigned flags = MHD_USE_EPOLL_INTERNAL_THREAD | MHD_ALLOW_SUSPEND_RESUME;
    std::vector<MHD_OptionItem> options = {
        {MHD_OPTION_LISTEN_SOCKET, impl->socket.get(), nullptr},
        {MHD_OPTION_THREAD_POOL_SIZE, intptr_t(limits.polling_threads), nullptr},
        {MHD_OPTION_CONNECTION_LIMIT, intptr_t(limits.connections), nullptr},
        {MHD_OPTION_PER_IP_CONNECTION_LIMIT, intptr_t(limits.connections_per_address), nullptr},
        {MHD_OPTION_CONNECTION_TIMEOUT, intptr_t(first_head_seconds(limits)), nullptr},
        {MHD_OPTION_NOTIFY_CONNECTION, intptr_t(&connection_entry), impl.get()},
        {MHD_OPTION_NOTIFY_COMPLETED, intptr_t(&Impl::on_completed), impl.get()},
        {MHD_OPTION_URI_LOG_CALLBACK, intptr_t(&Impl::on_uri), impl.get()},
    };
    if (impl->tls) {
        flags |= MHD_USE_TLS;
        options.push_back({MHD_OPTION_HTTPS_MEM_CERT, 0, impl->tls->cert_pem.data()});
        options.push_back({MHD_OPTION_HTTPS_MEM_KEY, 0, impl->tls->key_pem.data()});
        options.push_back({MHD_OPTION_HTTPS_PRIORITIES, 0, const_cast<char*>(kTlsPriorities)});
    }
    options.push_back({MHD_OPTION_END, 0, nullptr});
    impl->daemon = MHD_start_daemon(flags, 0, &accept_entry, impl.get(), &request_entry, impl.get(), MHD_OPTION_ARRAY,
                                    options.data(), MHD_OPTION_END);
    if (!impl->daemon) return fail(impl->tls ? "tls_setup_failed: listener" : "cannot listen on " + host);
    impl->sweeper = std::thread([p = impl.get()] { p->sweep_loop(); });
    return std::unique_ptr<HttpListener>(new HttpListener(std::move(impl)));
}

int HttpListener::port() const { return impl_->port; }

// Not by quiescing the daemon: with a pool of epoll threads, libmicrohttpd's
// quiesce and a polling thread can both take the listening socket out of
// that thread's epoll set, and the one that comes second aborts the process
// ("Failed to remove listen FD from epoll set"). A connection accepted from
// here on is closed at once by the accept check.
void HttpListener::stop_accepting() { impl_->accepting = false; }

void HttpListener::stop() {
    {
        std::lock_guard lock(impl_->peers_mutex);
        impl_->stopping = true;
    }
    impl_->sweep_wake.notify_all();
    if (impl_->sweeper.joinable()) impl_->sweeper.join();
    if (!impl_->daemon) return;
    // Answers queued just before (the held polls a stopping service answers)
    // are written before the daemon closes their connections; a loaded
    // machine can leave them queued for a while.
    const auto until = std::chrono::steady_clock::now() + kStopDrain;
    while (impl_->exchanges.load() > 0 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The daemon closes the listening socket as it stops (see stop_accepting
    // for why it is not quiesced and handed back).
    impl_->accepting = false;
    (void)impl_->socket.release();
    MHD_stop_daemon(impl_->daemon);
    impl_->daemon = nullptr;
}

HttpListener::~HttpListener() { stop(); }

}  // namespace pw::service
