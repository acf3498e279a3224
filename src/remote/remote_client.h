#pragma once
// The HTTP client of every fetch from an address the program did not
// choose. One client per fetch, shared with nothing. No proxy (neither
// configured nor from the environment), http and https only, no cookies,
// no Referer, no Accept-Encoding (a compressed body is never decoded),
// TLS 1.2 or later with the peer checked. Redirects are followed by hand,
// each target through redirect_policy. Each hop's host is looked up once and
// the public addresses are pinned for the connection, so nothing can answer
// a second lookup differently; a guard at connect time checks the address
// actually being connected once more (literal hosts, redirect targets, any
// parser difference) and refuses the machine's own interface addresses.
//
// Everything that reaches outside is injected through RemotePolicy, so the
// tests let addresses on 127.0.0.0/8 stand in for the public internet.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"
#include "remote/remote_url.h"

namespace pw {

inline constexpr std::string_view kRemoteUserAgent = "Plumweft/0.1";
inline constexpr std::string_view kUnsupportedRedirect = "unsupported redirect";
inline constexpr std::string_view kTooManyRedirects = "too many redirects";

struct RemotePolicy {
    IsPublicIp is_public = is_public_ip;
    // The host lookup of one hop: every address, all families, in order; a
    // failure carries the system's text. getaddrinfo by default.
    std::function<Result<std::vector<IpAddress>>(const std::string& host)> lookup;
    // The machine's own interface addresses, read for each fetch. getifaddrs
    // by default.
    std::function<std::vector<IpAddress>()> local_addresses;
    // Hears every address the guard is asked about, before it decides
    // (tests fail on one outside 127.0.0.0/8).
    std::function<void(const IpAddress&)> before_connect;
    // A CA file trusted in place of the system store (tests only).
    std::optional<std::filesystem::path> extra_ca_file;
    std::function<std::chrono::steady_clock::time_point()> now;
};

// The product's policy: the real public test, resolver and interfaces.
RemotePolicy system_remote_policy();

struct RemoteLimits {
    std::chrono::milliseconds connect{std::chrono::seconds(10)};
    // The head (lookups, connects, sends, redirects) within it, and each
    // single body read within it.
    std::chrono::milliseconds request;
    // The whole fetch: a body that trickles in still ends.
    std::chrono::milliseconds whole;
};

struct RemoteHead {
    std::uint16_t status = 0;
    std::vector<std::pair<std::string, std::string>> headers;  // names lower-case, in arrival order
    std::string url;  // the answering address after redirects

    std::optional<std::string> header(std::string_view lower_name) const;
    std::optional<std::uint64_t> content_length() const;
};

struct RemoteRequest {
    std::string url;  // checked by check_remote_url before
    std::vector<std::string> header_lines;
    // Reading stops once this many bytes are held; that is no failure.
    std::size_t max_body_bytes = 0;
    // Called once the final head is in; false ends the fetch before the body.
    std::function<bool(const RemoteHead&)> wants_body;
};

struct RemoteFailure {
    enum class Kind { Timeout, Redirect, Send, Read };
    Kind kind;
    std::string text;  // an English description; for Redirect the policy's text
};

struct RemoteResponse {
    RemoteHead head;
    std::string body;
    bool body_read = false;  // false when wants_body declined it
};

// The body failing to arrive (a lost connection, a single read or the whole
// fetch running out of time) is a Read failure; everything before the final
// head is one of the other kinds.
tl::expected<RemoteResponse, RemoteFailure> fetch_remote(const RemoteRequest& request, const RemoteLimits& limits,
                                                         const RemotePolicy& policy);

// The policy's lookup with only the public addresses kept: "不支持访问本机或局域网地址"
// when none is left.
Result<std::vector<IpAddress>> resolve_public_addresses(const std::string& host, const RemotePolicy& policy);

// Follow, or the failure text: kUnsupportedRedirect for a target that is
// not plain http(s) or not public, kTooManyRedirects once `previous` (the
// answering URL included) holds five.
Result<void> redirect_policy(const Url& target, const std::vector<std::string>& previous, const IsPublicIp& is_public);

// Whether a building block of the client is missing (no TLS in libcurl).
Result<void> check_remote_client_available();

}  // namespace pw
