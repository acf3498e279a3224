#pragma once
// Raw connections to the service for the abuse tests: plain TCP or TLS, from
// a chosen loopback source address (all of 127.0.0.0/8 reaches the service,
// so one test can be many clients), with bytes sent exactly as the test says.
// A burst opens every connection first, sends each request but its last byte,
// then the last bytes back to back, so the service sees the requests at the
// same instant.

#include <openssl/ssl.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/unique_fd.h"

namespace pw::testing {

struct RawAnswer {
    int status = 0;
    std::string head;
    std::string body;

    std::optional<Json> json() const;
};

class RawConnection {
public:
    // Connected (and, with a CA file, through the TLS handshake); nothing
    // when the service refused or closed the connection.
    // A handshake not through within handshake_timeout fails; it starts
    // before_handshake after the connection is made.
    static std::unique_ptr<RawConnection> open(int port, const std::string& ca_file, const std::string& source = "127.0.0.1",
                                               std::chrono::milliseconds handshake_timeout = std::chrono::seconds(20),
                                               std::chrono::milliseconds before_handshake = std::chrono::milliseconds(0));
    ~RawConnection();
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    bool send(std::string_view bytes);
    // One answer with a Content-Length body; nothing on close or time-out.
    std::optional<RawAnswer> read_answer(std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // Whether the service ends the connection within the time.
    bool closed_within(std::chrono::milliseconds timeout);
    // The bytes that came (those of read_answer's unused rest included)
    // before the service ended the connection; nothing when it stayed open.
    std::optional<std::string> rest_before_close(std::chrono::milliseconds timeout);

private:
    RawConnection() = default;
    // >0 bytes read, 0 end of stream, <0 nothing within the time or an error
    int read_some(char* buffer, int size, std::chrono::milliseconds timeout);

    UniqueFd fd_;
    SSL_CTX* ctx_ = nullptr;
    SSL* ssl_ = nullptr;
    std::string pending_;
};

// A request as the wire carries it.
std::string http_request(const std::string& method, const std::string& path, const std::string& body = "",
                         const std::vector<std::string>& headers = {});
inline std::string json_request(const std::string& path, const Json& body, std::vector<std::string> headers = {}) {
    headers.push_back("Content-Type: application/json");
    return http_request("POST", path, to_json_text(body), headers);
}

// Every request on its own TLS connection, released together; the answers in
// the same order (status 0 where none came). With addresses > 1 the
// connections come from that many source addresses (127.0.3.1 on), as from
// that many clients; else from `source`.
std::vector<RawAnswer> send_at_once(int port, const std::string& ca_file, const std::vector<std::string>& requests,
                                    int addresses = 1, const std::string& source = "127.0.0.1");

}  // namespace pw::testing
