/*
 * Speaks HTTP/1.1 to a local port over a plain socket or TLS, giving tests control over when bytes
 * leave and a view of when the connection ends. open() connects and, given a CA file, completes a
 * verified handshake; from then on, whether ssl_ is set decides how send() and read_some() move
 * bytes. read_answer() cuts one answer at a time from pending_, which keeps surplus bytes for the
 * next call. send_at_once() builds on these to release the last bytes of many requests together.
 */
#include "cloud_contract/raw_connection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

#include "support/time_scale.h"

namespace pw::testing {
namespace {

// Failure yields a UniqueFd with a negative descriptor, which open() tests for.
UniqueFd connect_from(const std::string& source, int port) {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) return fd;
    // Turns off Nagle's algorithm, so small writes such as the single last byte in send_at_once()
    // are not held back.
    const int on = 1;
    ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // Binding before connecting fixes the source address the service sees. The port stays 0, so
    // the kernel picks a free one.
    sockaddr_in from{};
    from.sin_family = AF_INET;
    ::inet_pton(AF_INET, source.c_str(), &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(std::uint16_t(port));
    ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        ::connect(fd.get(), reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        return UniqueFd();
    }
    return fd;
}

// Gives 0 when the header is absent, so read_answer() then treats the body as empty.
std::size_t content_length(const std::string& head) {
    std::string lower = head;
    for (auto& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
    // The leading line break anchors the match to the start of a header line. The pattern is 17
    // characters long, hence the offset below; strtoul skips the space and stops at the line end.
    const auto at = lower.find("\r\ncontent-length:");
    return at == std::string::npos ? 0 : std::strtoul(lower.c_str() + at + 17, nullptr, 10);
}

// For example, 1500 ms becomes 1 s and 500000 us. Zero means no timeout at all, which open() uses
// to lift the handshake limit.
void set_blocking_timeout(int fd, std::chrono::milliseconds timeout) {
    timeval t{};
    t.tv_sec = timeout.count() / 1000;
    t.tv_usec = (timeout.count() % 1000) * 1000;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &t, sizeof t);
}

}  // namespace


std::optional<Json> RawAnswer::json() const {
    auto parsed = parse_json(body);
    if (!parsed) return std::nullopt;
    return std::move(*parsed);
}

std::unique_ptr<RawConnection> RawConnection::open(int port, const std::string& ca_file, const std::string& source,
                                                   std::chrono::milliseconds handshake_timeout,
                                                   std::chrono::milliseconds before_handshake) {
    // Owned from the start, so each early return below frees whatever has been set up so far.
    std::unique_ptr<RawConnection> self(new RawConnection());
    self->fd_ = connect_from(source, port);
    if (self->fd_.get() < 0) return nullptr;
    if (ca_file.empty()) return self;
    // The TCP connection already exists here, so the service sees a client that connects and stays
    // silent for this long.
    std::this_thread::sleep_for(before_handshake);
    self->ctx_ = SSL_CTX_new(TLS_client_method());
    if (!self->ctx_ || SSL_CTX_load_verify_locations(self->ctx_, ca_file.c_str(), nullptr) != 1) return nullptr;
    SSL_CTX_set_verify(self->ctx_, SSL_VERIFY_PEER, nullptr);
    self->ssl_ = SSL_new(self->ctx_);
    SSL_set_fd(self->ssl_, self->fd_.get());
    SSL_set1_host(self->ssl_, "127.0.0.1");
    // The socket is blocking, so this limits each wait inside SSL_connect. Afterwards it is
    // cleared, and poll in read_some() does the timing.
    set_blocking_timeout(self->fd_.get(), handshake_timeout);
    if (SSL_connect(self->ssl_) != 1) return nullptr;
    set_blocking_timeout(self->fd_.get(), std::chrono::milliseconds(0));
    return self;
}

// SSL_free leaves the descriptor open because SSL_set_fd doesn't take ownership; fd_ outlives this
// body. No TLS close notice is sent.
RawConnection::~RawConnection() {
    if (ssl_) SSL_free(ssl_);
    if (ctx_) SSL_CTX_free(ctx_);
}

bool RawConnection::send(std::string_view bytes) {
    // A TLS write into a connection the service ended raises SIGPIPE; for
    // these tests it is a send that failed.
    [[maybe_unused]] static const bool quiet_pipe = ::signal(SIGPIPE, SIG_IGN) != SIG_ERR;
    while (!bytes.empty()) {
        const int sent = ssl_ ? SSL_write(ssl_, bytes.data(), int(bytes.size()))
                              : int(::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL));
        // True in the end means the bytes were handed over locally, not that the service has read
        // them.
        if (sent <= 0) return false;
        bytes.remove_prefix(std::size_t(sent));
    }
    return true;
}

// Returns the byte count, 0 when the connection has ended, or -1 when nothing could be read in
// time.
int RawConnection::read_some(char* buffer, int size, std::chrono::milliseconds timeout) {
    // Bytes already decrypted inside the TLS object don't make the socket readable, so polling
    // first could time out with data at hand.
    if (!ssl_ || SSL_pending(ssl_) == 0) {
        pollfd p{fd_.get(), POLLIN, 0};
        if (::poll(&p, 1, int(timeout.count())) <= 0) return -1;
    }
    if (!ssl_) return int(::recv(fd_.get(), buffer, std::size_t(size), 0));
    const int got = SSL_read(ssl_, buffer, size);
    if (got > 0) return got;
    const int error = SSL_get_error(ssl_, got);
    return error == SSL_ERROR_ZERO_RETURN || error == SSL_ERROR_SYSCALL || error == SSL_ERROR_SSL ? 0 : -1;
}

std::optional<RawAnswer> RawConnection::read_answer(std::chrono::milliseconds timeout) {
    // One deadline covers head and body together; each read gets what is left of it.
    const auto until = std::chrono::steady_clock::now() + timeout;
    char buffer[16384];
    auto more = [&] {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        const int got = read_some(buffer, int(sizeof buffer), left);
        if (got <= 0) return false;
        pending_.append(buffer, std::size_t(got));
        return true;
    };
    std::size_t head_end;
    // Searches before reading, so an answer already held in pending_ needs no socket access.
    while ((head_end = pending_.find("\r\n\r\n")) == std::string::npos) {
        if (!more()) return std::nullopt;
    }
    RawAnswer answer;
    // Keeps the line break of the last header, so each header line in the head ends the same way.
    answer.head = pending_.substr(0, head_end + 2);
    const std::size_t length = content_length(answer.head);
    // The blank line adds 4 bytes: a head_end of 40 and a length of 10 need 54 bytes in all.
    while (pending_.size() < head_end + 4 + length) {
        if (!more()) return std::nullopt;
    }
    answer.body = pending_.substr(head_end + 4, length);
    pending_.erase(0, head_end + 4 + length);
    // The prefix is 9 characters long, and atoi stops at the space after the number.
    if (answer.head.rfind("HTTP/1.1 ", 0) == 0) answer.status = std::atoi(answer.head.c_str() + 9);
    return answer;
}

// Data that arrives meanwhile is read and dropped, since the end of the stream shows up only
// behind it.
bool RawConnection::closed_within(std::chrono::milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    char buffer[4096];
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        // Clamped to zero because poll takes a negative timeout as an endless wait.
        if (read_some(buffer, int(sizeof buffer), std::max(left, std::chrono::milliseconds(0))) == 0) return true;
        if (std::chrono::steady_clock::now() >= until) return false;
    }
}

std::optional<std::string> RawConnection::rest_before_close(std::chrono::milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    // Starts with bytes that an earlier read_answer() had left over. nullopt means the connection
    // was still open at the deadline.
    std::string rest = std::move(pending_);
    pending_.clear();
    char buffer[4096];
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        const int got = read_some(buffer, int(sizeof buffer), std::max(left, std::chrono::milliseconds(0)));
        if (got == 0) return rest;
        if (got > 0) rest.append(buffer, std::size_t(got));
        if (std::chrono::steady_clock::now() >= until) return std::nullopt;
    }
}

std::string http_request(const std::string& method, const std::string& path, const std::string& body,
                         const std::vector<std::string>& headers) {
    std::string text = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    for (const auto& header : headers) text += header + "\r\n";
    // A POST without a body still announces a length of 0.
    if (!body.empty() || method == "POST") text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    return text + "\r\n" + body;
}

// Holds back the last byte of each request until all connections are ready, then releases them in
// a tight loop. Requests must not be empty. Answers keep the order of the requests, and a failed
// one leaves a default RawAnswer in its place.
std::vector<RawAnswer> send_at_once(int port, const std::string& ca_file, const std::vector<std::string>& requests,
                                    int addresses, const std::string& source) {
    // Opened side by side: each head is due within the service's deadline
    // from its own handshake, and one after another on a loaded machine the
    // last handshakes end long after the first.
    std::vector<std::unique_ptr<RawConnection>> connections(requests.size());
    std::vector<std::thread> openers;
    for (std::size_t i = 0; i < requests.size(); ++i) {
        openers.emplace_back([&, i] {
            // With 3 addresses, requests 0 to 4 use the final octets 1, 2, 3, 1, 2.
            const std::string from = addresses > 1 ? "127.0.3." + std::to_string(1 + i % std::size_t(addresses)) : source;
            auto connection = RawConnection::open(port, ca_file, from, scaled(std::chrono::seconds(20)));
            const std::string_view request = requests[i];
            if (connection && !connection->send(request.substr(0, request.size() - 1))) connection.reset();
            // Each thread writes its own slot of a vector sized beforehand, so no lock is needed.
            connections[i] = std::move(connection);
        });
    }
    // Waiting for all openers keeps any request from completing while others are still in their
    // handshake.
    for (auto& opener : openers) opener.join();
    for (std::size_t i = 0; i < requests.size(); ++i) {
        if (connections[i]) connections[i]->send(std::string_view(requests[i]).substr(requests[i].size() - 1));
    }
    std::vector<RawAnswer> answers(requests.size());
    for (std::size_t i = 0; i < requests.size(); ++i) {
        if (!connections[i]) continue;
        // A burst of sign-ins queues behind the service's few password checks at a time.
        if (auto answer = connections[i]->read_answer(scaled(std::chrono::seconds(20)))) answers[i] = std::move(*answer);
    }
    return answers;
}

}  // namespace pw::testing
