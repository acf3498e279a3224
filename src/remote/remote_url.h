#pragma once
// Addresses the program fetches without having chosen them. The parser
// follows the WHATWG URL Standard for the special schemes (http, https, ws,
// wss, ftp), absolute and relative, the way browsers read the address the
// web UI hands over; libcurl's own parser differs from it (numeric IPv4
// forms, "\" as "/", IDNA), and every difference is a way past the address
// checks. Other schemes are kept opaque: they are only ever refused.
//
// The tests that decide what may be fetched: a host must be public (no
// loopback, private, link-local, documentation, translation or multicast
// range), and the address must be plain http(s) without credentials.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace pw {

namespace remote_message {
inline constexpr std::string_view kAddressTooLong = "图片地址过长";
inline constexpr std::string_view kAddressInvalid = "图片地址无效";
inline constexpr std::string_view kNotPlainHttp = "仅支持不含登录凭据的 HTTP 或 HTTPS 图片地址";
inline constexpr std::string_view kNotPublic = "不支持访问本机或局域网地址";
}  // namespace remote_message

inline constexpr std::size_t kMaxRemoteAddressBytes = 32'768;

struct IpAddress {
    enum class Family { V4, V6 };
    Family family = Family::V4;
    std::array<std::uint8_t, 16> bytes{};  // V4 uses the first four

    static IpAddress v4(std::uint32_t host_order);
    static IpAddress v6(const std::array<std::uint8_t, 16>& bytes);
    // Dotted quad or RFC 4291 text (no brackets, no zone); none otherwise.
    static std::optional<IpAddress> parse(std::string_view text);
    std::uint32_t v4_value() const;
    std::string text() const;
    // The IPv4 address inside ::ffff:a.b.c.d, or itself.
    IpAddress unmapped() const;

    bool operator==(const IpAddress&) const = default;
};

struct Url {
    enum class HostKind { None, Domain, Ipv4, Ipv6, Opaque };

    std::string scheme;  // lower case, without ":"
    std::string username;
    std::string password;
    HostKind host_kind = HostKind::None;
    std::string host;  // serialised: IPv6 in brackets
    std::optional<std::uint16_t> port;  // none when absent or the scheme's default
    std::string path;  // "/"-led for special schemes; the opaque rest otherwise
    std::optional<std::string> query;
    std::optional<std::string> fragment;

    bool is_special() const;
    std::string href() const;
    // The port that a connection uses: the explicit one or the default.
    std::uint16_t effective_port() const;
};

// None when the text is not a URL (relative texts need a base).
std::optional<Url> parse_url(std::string_view text, const Url* base = nullptr);

using IsPublicIp = std::function<bool(const IpAddress&)>;

bool is_public_ipv4(std::uint32_t host_order);
bool is_public_ip(const IpAddress& address);

bool is_plain_http_url(const Url& url);
// Literal addresses through the predicate; names are public unless they are
// "localhost" or end in ".localhost" (the resolver decides about the rest).
bool is_public_host(const Url& url, const IsPublicIp& is_public = is_public_ip);

// The URL without its fragment, or the first failing check's text.
Result<Url> check_remote_url(std::string_view text, const IsPublicIp& is_public = is_public_ip);

}  // namespace pw
