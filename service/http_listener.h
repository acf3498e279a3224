#pragma once
// One listening socket of the service, served by libmicrohttpd's event-driven
// polling threads: an open connection costs a socket and a little memory,
// never a thread. A request reaches a worker of the pool only once its head
// and body have arrived in full, so clients that are slow to send, or send
// nothing, cannot hold the workers. What such clients can still hold is
// bounded: the connections of one address, the time from connecting (or from
// the last answer) to the end of a request head, the rate a body arrives at,
// and the time a connection may stay silent.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/blocking_pool.h"
#include "core/result.h"
#include "service/http_message.h"

namespace pw::service {

struct ListenerLimits {
    // The request head is due this long after the TLS handshake ends (after
    // the accept without TLS). The handshake has a bound of its own, counted
    // from the accept: in a burst of handshakes on a loaded machine most of
    // that time is spent waiting on the service's polling threads, which is
    // neither the client's delay nor its head's time.
    std::chrono::milliseconds head_deadline{10'000};
    std::chrono::milliseconds handshake_deadline{30'000};
    // No byte either way for this long ends a connection once its first head
    // is in; before that the handshake's and the head's deadlines bound it.
    unsigned idle_seconds = 5;
    // A body that has averaged less than body_min_rate bytes a second once
    // body_grace has passed ends its connection (time spent waiting for a
    // worker is not the client's and does not count).
    std::chrono::milliseconds body_grace{10'000};
    std::size_t body_min_rate = 1024;
    unsigned connections = 4000;
    unsigned connections_per_address = 64;  // an IPv6 /64 counts as one address
    // The last connections are kept for clients that hold few: once only
    // this many are left, an address (or /64) with few_connections already
    // open gets no more.
    unsigned reserved_connections = 512;  // an eighth
    unsigned few_connections = 2;
    int backlog = 1024;
    std::size_t max_body = 1u << 20;  // the largest any route takes whole
    unsigned polling_threads = 4;
};

struct ListenerTls {
    std::string cert_pem;
    std::string key_pem;
};

// Runs on a worker with the whole request. A request whose framing the
// listener refused (request.refusal set) is handed over at once, on the
// polling thread: the handler only writes the refusal.
using ExchangeHandler = std::function<void(HttpRequest&, HttpResponse&)>;

// How a request's body is read, decided from its head alone before any of
// the body is read: kept whole up to a limit of its route's, or streamed.
struct BodyPlan {
    std::size_t max_body = 1u << 20;
    bool streamed = false;
};

// The pieces a streamed body is handed over in (the memory one stream holds).
inline constexpr std::size_t kStreamPieceBytes = 512u << 10;

struct ExchangeHandlers {
    ExchangeHandler answer;
    // On the polling thread, with the head only; quick.
    std::function<BodyPlan(const HttpRequest&)> plan;
    // For a streamed body, on a worker with the head, before the body: a
    // sink for the body, or none with the answer written into the response
    // (a response marked close_unread is sent without reading the body).
    std::function<std::unique_ptr<RequestBodySink>(HttpRequest&, HttpResponse&)> open;
    // On the polling thread as a connection is accepted, before any TLS,
    // with the client's address: whether to keep it (none: keep all). Quick.
    std::function<bool(const std::string& address)> admit = {};
};

class HttpListener {
public:
    // host is a numeric address; port 0 takes a free one. Failure:
    // "cannot listen on <host>:<port>" or "tls_setup_failed: listener".
    static Result<std::unique_ptr<HttpListener>> start(const std::string& host, int port,
                                                       std::optional<ListenerTls> tls, const ListenerLimits& limits,
                                                       BlockingPool& workers, ExchangeHandlers handlers);
    ~HttpListener();
    HttpListener(const HttpListener&) = delete;
    HttpListener& operator=(const HttpListener&) = delete;

    int port() const;
    // No new connections from here on; the open ones are still answered.
    void stop_accepting();
    // Ends every connection. The workers must have finished (no request may
    // still be held by one).
    void stop();

    struct Impl;

private:
    explicit HttpListener(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace pw::service
