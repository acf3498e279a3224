/*
 * Turns address text into a Url in canonical form and decides whether that Url may be fetched.
 * parse_url cleans the text and reads the scheme; special schemes go to SpecialParser, directly or
 * through parse_relative when a base applies, while other schemes keep their remainder as one
 * opaque path. Hosts are normalised while parsing, so escapes, international names and unusual
 * IPv4 spellings end up as one plain text. check_remote_url judges only that result, which means
 * its host tests depend on the parser having done this work.
 */
#include "remote/remote_url.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

#include <idn2.h>

#include "core/ascii_text.h"
#include "core/utf8.h"

namespace pw {
namespace {

constexpr std::string_view kSpecialSchemes[] = {"http", "https", "ws", "wss", "ftp"};

// Must cover every entry of kSpecialSchemes: host_and_port drops a port equal to this one, and
// effective_port later puts it back from here.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

bool is_special_scheme(std::string_view scheme) {
    return std::find(std::begin(kSpecialSchemes), std::end(kSpecialSchemes), scheme) != std::end(kSpecialSchemes);
}

bool is_alpha(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool is_hex(unsigned char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// The caller must have checked is_hex. Setting bit 0x20 lower-cases a letter, so 'F' (0x46)
// becomes 'f' (0x66) and gives 5 + 10 = 15.
int hex_value(unsigned char c) {
    if (is_digit(c)) return c - '0';
    return (c | 0x20) - 'a' + 10;
}

// The percent-encode sets of the standard, by the byte's ASCII value; every
// byte above 0x7E is encoded in each of them.
enum class EncodeSet { C0, Fragment, Query, SpecialQuery, Path, Userinfo };

// The percent sign is in none of the sets, so escapes already present in the input pass through
// and are not encoded twice.
bool in_set(unsigned char c, EncodeSet set) {
    if (c < 0x20 || c > 0x7E) return true;
    auto any = [c](std::string_view chars) { return chars.find(static_cast<char>(c)) != std::string_view::npos; };
    switch (set) {
    case EncodeSet::C0:
        return false;
    case EncodeSet::Fragment:
        return any(" \"<>`");
    case EncodeSet::Query:
        return any(" \"#<>");
    case EncodeSet::SpecialQuery:
        return any(" \"#<>'");
    case EncodeSet::Path:
        return any(" \"#<>?`{}");
    case EncodeSet::Userinfo:
        return any(" \"#<>?`{}/:;=@[\\]^|");
    }
    return true;
}

void append_encoded(std::string& out, std::string_view text, EncodeSet set) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (unsigned char c : text) {
        if (in_set(c, set)) {
            out += '%';
            // The high four bits come first: a space, 0x20, becomes "%20".
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
}

// A percent sign without two hex digits after it stays as it is. Decoding is done once, so "%2541"
// gives "%41" and not "A". The result can hold any byte, including ones that are no valid UTF-8.
std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // The test on i + 2 guarantees that both digits exist before they are read.
        if (c == '%' && i + 2 < text.size() && is_hex(static_cast<unsigned char>(text[i + 1])) &&
            is_hex(static_cast<unsigned char>(text[i + 2]))) {
            out += static_cast<char>(hex_value(static_cast<unsigned char>(text[i + 1])) * 16 +
                                     hex_value(static_cast<unsigned char>(text[i + 2])));
            i += 2;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// ---- IPv4 ----

// One part of an IPv4 host: decimal, "0x" hexadecimal or "0" octal.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view part) {
    if (part.empty()) return std::nullopt;
    int radix = 10;
    if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
        part.remove_prefix(2);
        radix = 16;
    } else if (part.size() >= 2 && part[0] == '0') {
        part.remove_prefix(1);
        radix = 8;
    }
    // Only a lone "0x" gets here with nothing left, and it counts as zero. A lone "0" is one
    // character long and stays decimal.
    if (part.empty()) return 0;
    std::uint64_t value = 0;
    for (unsigned char c : part) {
        int digit = -1;
        if (radix == 16 && is_hex(c)) digit = hex_value(c);
        if (radix == 10 && is_digit(c)) digit = c - '0';
        if (radix == 8 && c >= '0' && c <= '7') digit = c - '0';
        // A digit outside the radix refuses the whole part, so "08" fails as octal and is not
        // retried as decimal.
        if (digit < 0) return std::nullopt;
        // Anything past 2^32 fails later; saturate so long digit runs cannot wrap.
        value = std::min<std::uint64_t>(value * radix + digit, std::uint64_t{1} << 40);
    }
    return value;
}

// Returns one part more than there are separators, so even empty text gives one empty part and
// back() is valid on the result. The parts are views and must not outlive `text`.
std::vector<std::string_view> split(std::string_view text, char at) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find(at, start);
        parts.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return parts;
}

// Decides whether a host must be read as IPv4. Only the last label counts, after one trailing dot
// is dropped: "a.b.0x1f" is numeric, "1.2.3.com" is not. A bare "0x" counts as a number too, in
// line with parse_ipv4_number.
bool ends_in_a_number(std::string_view host) {
    auto parts = split(host, '.');
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    const std::string_view last = parts.back();
    if (!last.empty() && std::all_of(last.begin(), last.end(), [](char c) { return is_digit(c); })) return true;
    if (last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X')) {
        return std::all_of(last.begin() + 2, last.end(), [](char c) { return is_hex(c); });
    }
    return false;
}

// Takes one to four parts, where the last one fills all the bytes the others leave. "127.1" has
// parts 127 and 1, and the result is 127 << 24 plus 1, or 127.0.0.1. An empty part in the middle
// is refused by parse_ipv4_number.
std::optional<std::uint32_t> parse_ipv4(std::string_view host) {
    auto parts = split(host, '.');
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return std::nullopt;
    std::vector<std::uint64_t> numbers;
    for (std::string_view part : parts) {
        auto n = parse_ipv4_number(part);
        if (!n) return std::nullopt;
        numbers.push_back(*n);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
        if (numbers[i] > 255) return std::nullopt;
    }
    // With one part the limit is 1 << 32, with two 1 << 24, with four 1 << 8. This also keeps the
    // sum below 2^32, so the final cast loses nothing.
    const std::uint64_t last_limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
    if (numbers.back() >= last_limit) return std::nullopt;
    std::uint64_t value = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) value += numbers[i] << (8 * (3 - i));
    return static_cast<std::uint32_t>(value);
}

std::string ipv4_text(std::uint32_t value) {
    return std::to_string(value >> 24) + "." + std::to_string((value >> 16) & 255) + "." +
           std::to_string((value >> 8) & 255) + "." + std::to_string(value & 255);
}

// ---- IPv6 ----

std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view input) {
    std::array<std::uint16_t, 8> address{};
    int piece = 0;
    std::optional<int> compress;
    std::size_t p = 0;
    // Returns -1 past the end, so the code can look ahead without separate length tests.
    auto at = [&](std::size_t i) -> int { return i < input.size() ? static_cast<unsigned char>(input[i]) : -1; };
    if (at(p) == ':') {
        // A single leading colon is an error; only "::" may open an address.
        if (at(p + 1) != ':') return std::nullopt;
        p += 2;
        compress = ++piece;
    }
    while (at(p) != -1) {
        if (piece == 8) return std::nullopt;
        if (at(p) == ':') {
            // A second "::" would leave the number of zeros undecided.
            if (compress) return std::nullopt;
            ++p;
            // The "::" takes one slot itself, so it stands for at least one zero piece.
            compress = ++piece;
            continue;
        }
        int value = 0;
        int length = 0;
        while (length < 4 && at(p) != -1 && is_hex(static_cast<unsigned char>(at(p)))) {
            value = value * 16 + hex_value(static_cast<unsigned char>(at(p)));
            ++p;
            ++length;
        }
        if (at(p) == '.') {
            if (length == 0) return std::nullopt;
            // The digits just read as hexadecimal belong to a dotted IPv4 tail, so go back and
            // read them again as decimal.
            p -= length;
            // The tail fills two pieces, so slot 6 is the last place where it can start.
            if (piece > 6) return std::nullopt;
            int numbers_seen = 0;
            while (at(p) != -1) {
                int ipv4_piece = -1;
                if (numbers_seen > 0) {
                    if (at(p) == '.' && numbers_seen < 4) {
                        ++p;
                    } else {
                        return std::nullopt;
                    }
                }
                if (at(p) == -1 || !is_digit(static_cast<unsigned char>(at(p)))) return std::nullopt;
                while (at(p) != -1 && is_digit(static_cast<unsigned char>(at(p)))) {
                    const int number = at(p) - '0';
                    if (ipv4_piece == -1) {
                        ipv4_piece = number;
                    } else if (ipv4_piece == 0) {
                        // A zero followed by another digit is refused here, unlike in parse_ipv4,
                        // where a leading zero means octal.
                        return std::nullopt;
                    } else {
                        ipv4_piece = ipv4_piece * 10 + number;
                    }
                    if (ipv4_piece > 255) return std::nullopt;
                    ++p;
                }
                // Two decimal numbers share one piece: 192 then 168 gives 192 * 0x100 + 168 =
                // 0xC0A8. That is why `piece` moves on only after the second and the fourth
                // number.
                address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) ++piece;
            }
            if (numbers_seen != 4) return std::nullopt;
            break;
        }
        if (at(p) == ':') {
            ++p;
            // A single colon must be followed by something, so "1:" fails, while the second colon
            // of "1::" is left for the next round.
            if (at(p) == -1) return std::nullopt;
        } else if (at(p) != -1) {
            return std::nullopt;
        }
        address[piece++] = static_cast<std::uint16_t>(value);
    }
    if (compress) {
        // Moves the pieces after "::" to the end, last one first. For "::1" compress is 1 and
        // piece is 2, so one swap exchanges slots 7 and 1 and leaves zeros in between.
        int swaps = piece - *compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(address[piece], address[*compress + swaps - 1]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        // Without "::" all eight pieces must have been written out.
        return std::nullopt;
    }
    return address;
}

std::string ipv6_text(const std::array<std::uint16_t, 8>& address) {
    // The first longest run of two or more zero pieces is compressed.
    int best_start = -1;
    // Starting at 1 makes a run of a single zero too short to win, and the strict comparison below
    // keeps the earlier of two equal runs.
    int best_length = 1;
    for (int i = 0; i < 8;) {
        if (address[i] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && address[j] == 0) ++j;
        if (j - i > best_length) {
            best_start = i;
            best_length = j - i;
        }
        i = j;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    bool ignore0 = false;
    for (int i = 0; i < 8; ++i) {
        // Skips the rest of the compressed run; the first piece that is not zero ends it, and
        // later zeros are written out.
        if (ignore0 && address[i] == 0) continue;
        ignore0 = false;
        if (i == best_start) {
            // The piece before the run has already written its own colon, so one more completes
            // the "::". At the start there is none, and both are needed.
            out += i == 0 ? "::" : ":";
            ignore0 = true;
            continue;
        }
        std::string piece;
        std::uint16_t v = address[i];
        // The loop runs at least once so that a zero piece still prints "0"; leading zeros never
        // appear.
        do {
            piece.insert(piece.begin(), kHex[v & 15]);
            v >>= 4;
        } while (v != 0);
        out += piece;
        if (i != 7) out += ':';
    }
    return out;
}

// ---- hosts ----

bool is_forbidden_host_code_point(unsigned char c) {
    return c == 0 || c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '#' || c == '/' || c == ':' ||
           c == '<' || c == '>' || c == '?' || c == '@' || c == '[' || c == '\\' || c == ']' || c == '^' || c == '|';
}

// Applied after percent-decoding, so a "%" found here is a leftover that did not decode or was
// itself escaped.
bool is_forbidden_domain_code_point(unsigned char c) {
    return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// A label that already starts with "xn--" needs the library as well, in any letter case, so that
// its encoded form is checked and not just copied.
bool needs_idna(std::string_view domain) {
    if (std::any_of(domain.begin(), domain.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
        return true;
    }
    for (std::string_view label : split(domain, '.')) {
        if (label.size() >= 4 && ascii_lowercase(label.substr(0, 4)) == "xn--") return true;
    }
    return false;
}

// Domain to ASCII: UTS #46 non-transitional by libidn2 for names that need
// it; plain ASCII names are only lower-cased (libidn2 would apply hyphen
// rules that the standard leaves off).
std::optional<std::string> domain_to_ascii(std::string_view domain) {
    if (!needs_idna(domain)) return ascii_lowercase(domain);
    // The bytes come from percent-decoding, so "%FF" can produce text that is not UTF-8; it is
    // refused before libidn2 reads it.
    if (!is_valid_utf8(domain)) return std::nullopt;
    char* out = nullptr;
    const int rc = idn2_to_ascii_8z(std::string(domain).c_str(), &out, IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT);
    if (rc != IDN2_OK || out == nullptr) {
        // The library allocates `out`, so it has to be released with idn2_free on both the failing
        // and the succeeding way out.
        idn2_free(out);
        return std::nullopt;
    }
    std::string ascii = ascii_lowercase(out);
    idn2_free(out);
    if (ascii.empty()) return std::nullopt;
    return ascii;
}

// `text` is the canonical form that ends up in Url::host, with the square brackets kept for IPv6.
struct ParsedHost {
    Url::HostKind kind;
    std::string text;
};

// The order matters. Decoding comes first, so "%31%32%37.1" is seen as "127.1" and turns into an
// IPv4 address, and "a%2Fb" is refused for its slash. The numeric test has to see the name after
// the ASCII conversion, since that step can change its characters.
std::optional<ParsedHost> parse_special_host(std::string_view input) {
    if (!input.empty() && input.front() == '[') {
        if (input.size() < 2 || input.back() != ']') return std::nullopt;
        auto address = parse_ipv6(input.substr(1, input.size() - 2));
        if (!address) return std::nullopt;
        return ParsedHost{Url::HostKind::Ipv6, "[" + ipv6_text(*address) + "]"};
    }
    const std::string decoded = percent_decode(input);
    auto ascii = domain_to_ascii(decoded);
    if (!ascii) return std::nullopt;
    if (std::any_of(ascii->begin(), ascii->end(),
                    [](char c) { return is_forbidden_domain_code_point(static_cast<unsigned char>(c)); })) {
        return std::nullopt;
    }
    if (ends_in_a_number(*ascii)) {
        auto v4 = parse_ipv4(*ascii);
        if (!v4) return std::nullopt;
        return ParsedHost{Url::HostKind::Ipv4, ipv4_text(*v4)};
    }
    return ParsedHost{Url::HostKind::Domain, std::move(*ascii)};
}

// ---- the parser ----

bool is_slash(char c, bool special) { return c == '/' || (special && c == '\\'); }

// An escaped dot counts as a dot, in either letter case, so that "%2E%2e" also climbs a level.
bool is_single_dot(std::string_view s) { return s == "." || ascii_lowercase(s) == "%2e"; }
bool is_double_dot(std::string_view s) {
    const std::string l = ascii_lowercase(s);
    return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

// Removes leading and trailing C0 controls and spaces, then every tab and
// newline.
std::string preprocess(std::string_view text) {
    auto blank = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c != '\t' && c != '\n' && c != '\r') out += c;
    }
    return out;
}

// The scheme before the first ":", lower-cased, when the text has one.
std::optional<std::string> read_scheme(std::string_view text, std::size_t& rest) {
    // `rest` is written only when a scheme is found. "localhost:8080" does have one by this rule,
    // namely "localhost", and is then treated as a scheme that is not special.
    if (text.empty() || !is_alpha(static_cast<unsigned char>(text[0]))) return std::nullopt;
    for (std::size_t i = 1; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == ':') {
            rest = i + 1;
            return ascii_lowercase(text.substr(0, i));
        }
        if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
    }
    return std::nullopt;
}

// Reads the part after the scheme and writes straight into the caller's Url. The scheme must be
// set beforehand, because the port is compared with its default, and both the Url and the input
// must outlive the parser. After a false result the Url may be half filled, so callers discard it.
class SpecialParser {
public:
    SpecialParser(Url& url, std::string_view input) : url_(url), in_(input) {}

    // "//" already consumed or not: any number of slashes, then the authority.
    bool authority_then_rest() {
        while (pos_ < in_.size() && is_slash(in_[pos_], true)) ++pos_;
        std::size_t end = pos_;
        while (end < in_.size() && !is_slash(in_[end], true) && in_[end] != '?' && in_[end] != '#') ++end;
        std::string_view authority = in_.substr(pos_, end - pos_);
        pos_ = end;
        // The last "@" separates credentials from the host. In "a@b@c" the host is "c", and the
        // earlier "@" is kept in the user name as "%40".
        const std::size_t at = authority.rfind('@');
        if (at != std::string_view::npos) {
            const std::string_view userinfo = authority.substr(0, at);
            const std::size_t colon = userinfo.find(':');
            url_.username.clear();
            url_.password.clear();
            append_encoded(url_.username, userinfo.substr(0, colon), EncodeSet::Userinfo);
            if (colon != std::string_view::npos) {
                append_encoded(url_.password, userinfo.substr(colon + 1), EncodeSet::Userinfo);
            }
            authority.remove_prefix(at + 1);
            // Credentials with no host after them are an error.
            if (authority.empty()) return false;
        }
        if (!host_and_port(authority)) return false;
        return path_query_fragment(true);
    }

    bool host_and_port(std::string_view text) {
        std::size_t colon = std::string_view::npos;
        // Colons inside brackets belong to an IPv6 address, so only one outside them starts the
        // port.
        bool in_brackets = false;
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '[') in_brackets = true;
            if (text[i] == ']') in_brackets = false;
            if (text[i] == ':' && !in_brackets) {
                colon = i;
                break;
            }
        }
        const std::string_view host_text = text.substr(0, colon);
        if (host_text.empty()) return false;
        auto host = parse_special_host(host_text);
        if (!host) return false;
        url_.host_kind = host->kind;
        url_.host = std::move(host->text);
        url_.port.reset();
        if (colon != std::string_view::npos) {
            const std::string_view digits = text.substr(colon + 1);
            if (!std::all_of(digits.begin(), digits.end(), [](char c) { return is_digit(c); })) return false;
            if (!digits.empty()) {
                std::uint32_t port = 0;
                for (char c : digits) {
                    port = port * 10 + static_cast<std::uint32_t>(c - '0');
                    // Checked after each digit, which also keeps a long run of digits from
                    // overflowing; leading zeros do no harm.
                    if (port > 65535) return false;
                }
                if (port != default_port(url_.scheme)) url_.port = static_cast<std::uint16_t>(port);
            }
        }
        return true;
    }

    // From pos_: the path (relative to `segments` when given), query, fragment.
    bool path_query_fragment(bool fresh_path, std::vector<std::string> segments = {}) {
        // A fresh path ignores inherited segments; otherwise new segments are added to those of
        // the base, and ".." can remove them.
        if (fresh_path) segments.clear();
        std::size_t end = pos_;
        while (end < in_.size() && in_[end] != '?' && in_[end] != '#') ++end;
        std::string_view path = in_.substr(pos_, end - pos_);
        // Exactly one leading slash goes, since every segment gets its own slash when the path is
        // put together. A second one would give an empty segment, which is kept.
        if (!path.empty() && is_slash(path.front(), true)) path.remove_prefix(1);
        pos_ = end;
        // Segments between slashes; the last one is followed by the end.
        std::size_t start = 0;
        while (true) {
            std::size_t stop = start;
            while (stop < path.size() && !is_slash(path[stop], true)) ++stop;
            // True for the segment that reaches the end of the path; an empty path still gives one
            // empty segment and so becomes "/".
            const bool last = stop >= path.size();
            const std::string_view raw = path.substr(start, stop - start);
            if (is_double_dot(raw)) {
                // At the root there is nothing to remove, so further ".." segments have no effect.
                if (!segments.empty()) segments.pop_back();
                // A final dot segment names a directory, so an empty segment keeps the closing
                // slash: "/a/b/.." becomes "/a/".
                if (last) segments.emplace_back();
            } else if (is_single_dot(raw)) {
                if (last) segments.emplace_back();
            } else {
                std::string segment;
                append_encoded(segment, raw, EncodeSet::Path);
                segments.push_back(std::move(segment));
            }
            if (last) break;
            start = stop + 1;
        }
        url_.path.clear();
        for (const std::string& segment : segments) url_.path += "/" + segment;
        if (url_.path.empty()) url_.path = "/";
        return query_fragment();
    }

    // A "?" at the end sets an empty query, which href still writes as "?"; an absent query is a
    // different state. In a fragment a further "#" is ordinary text.
    bool query_fragment() {
        if (pos_ < in_.size() && in_[pos_] == '?') {
            ++pos_;
            std::size_t end = in_.find('#', pos_);
            if (end == std::string_view::npos) end = in_.size();
            std::string query;
            append_encoded(query, in_.substr(pos_, end - pos_), EncodeSet::SpecialQuery);
            url_.query = std::move(query);
            pos_ = end;
        }
        if (pos_ < in_.size() && in_[pos_] == '#') {
            std::string fragment;
            append_encoded(fragment, in_.substr(pos_ + 1), EncodeSet::Fragment);
            url_.fragment = std::move(fragment);
            pos_ = in_.size();
        }
        return true;
    }

    std::size_t pos_ = 0;

private:
    Url& url_;
    std::string_view in_;
};

std::vector<std::string> path_segments(const std::string& path) {
    std::vector<std::string> segments;
    if (path.empty()) return segments;
    // Drops the leading slash first, so "/a/b.png" gives "a" and "b.png", and "/a/" gives "a" and
    // an empty last segment.
    for (std::string_view s : split(std::string_view(path).substr(1), '/')) segments.emplace_back(s);
    return segments;
}

// Host, kind, port and credentials are taken together, so a relative reference keeps the base's
// login as well.
void copy_authority(Url& url, const Url& base) {
    url.username = base.username;
    url.password = base.password;
    url.host_kind = base.host_kind;
    url.host = base.host;
    url.port = base.port;
}

// A reference relative to a special base of the same scheme.
std::optional<Url> parse_relative(std::string_view rest, const Url& base, std::string scheme) {
    Url url;
    url.scheme = std::move(scheme);
    SpecialParser parser(url, rest);
    // An empty reference means the base itself, without its fragment.
    if (rest.empty()) {
        copy_authority(url, base);
        url.path = base.path;
        url.query = base.query;
        return url;
    }
    if (is_slash(rest[0], true)) {
        // Two slashes bring a new authority, so nothing but the scheme is taken from the base.
        if (rest.size() >= 2 && is_slash(rest[1], true)) {
            if (!parser.authority_then_rest()) return std::nullopt;
            return url;
        }
        copy_authority(url, base);
        if (!parser.path_query_fragment(true)) return std::nullopt;
        return url;
    }
    copy_authority(url, base);
    if (rest[0] == '?') {
        url.path = base.path;
        // The base's query is not copied here, since the reference brings its own, even an empty
        // one.
        parser.query_fragment();
        return url;
    }
    if (rest[0] == '#') {
        url.path = base.path;
        url.query = base.query;
        parser.query_fragment();
        return url;
    }
    std::vector<std::string> segments = path_segments(base.path);
    // The last segment of the base is its file name and gives way to the reference:
    // "/photos/a.png" with "b.png" becomes "/photos/b.png".
    if (!segments.empty()) segments.pop_back();
    // The parser strips one leading slash; the reference has none.
    std::string prefixed = "/" + std::string(rest);
    // A second parser is needed because the first one holds a view of `rest`, without the added
    // slash. `prefixed` must live until the call below is done.
    SpecialParser relative(url, prefixed);
    if (!relative.path_query_fragment(false, std::move(segments))) return std::nullopt;
    return url;
}

}  // namespace

// ---- IpAddress ----

IpAddress IpAddress::v4(std::uint32_t host_order) {
    IpAddress a;
    a.bytes[0] = static_cast<std::uint8_t>(host_order >> 24);
    a.bytes[1] = static_cast<std::uint8_t>(host_order >> 16);
    a.bytes[2] = static_cast<std::uint8_t>(host_order >> 8);
    a.bytes[3] = static_cast<std::uint8_t>(host_order);
    return a;
}

IpAddress IpAddress::v6(const std::array<std::uint8_t, 16>& bytes) {
    IpAddress a;
    a.family = Family::V6;
    a.bytes = bytes;
    return a;
}

// The copy gives inet_pton the terminated string it needs. It takes only four-part dotted decimal
// for IPv4, so shorthand such as "127.1" must have been normalised by the URL parser before.
std::optional<IpAddress> IpAddress::parse(std::string_view text) {
    const std::string z(text);
    in_addr v4{};
    // ntohl turns network order into the host order that IpAddress::v4 shifts apart.
    if (inet_pton(AF_INET, z.c_str(), &v4) == 1) return IpAddress::v4(ntohl(v4.s_addr));
    in6_addr v6{};
    if (inet_pton(AF_INET6, z.c_str(), &v6) == 1) {
        std::array<std::uint8_t, 16> bytes{};
        std::copy_n(v6.s6_addr, 16, bytes.begin());
        return IpAddress::v6(bytes);
    }
    return std::nullopt;
}

// For an IPv6 address this reads the last four bytes, where mapped and similar forms carry their
// IPv4 part. The caller has to know that they do.
std::uint32_t IpAddress::v4_value() const {
    const std::size_t at = family == Family::V4 ? 0 : 12;
    return (std::uint32_t{bytes[at]} << 24) | (std::uint32_t{bytes[at + 1]} << 16) |
           (std::uint32_t{bytes[at + 2]} << 8) | bytes[at + 3];
}

std::string IpAddress::text() const {
    if (family == Family::V4) return ipv4_text(v4_value());
    std::array<std::uint16_t, 8> pieces{};
    for (int i = 0; i < 8; ++i) pieces[i] = static_cast<std::uint16_t>((bytes[2 * i] << 8) | bytes[2 * i + 1]);
    return ipv6_text(pieces);
}

// Turns ::ffff:a.b.c.d into the plain IPv4 address, and leaves any other address unchanged.
IpAddress IpAddress::unmapped() const {
    if (family == Family::V6 && std::all_of(bytes.begin(), bytes.begin() + 10, [](auto b) { return b == 0; }) &&
        bytes[10] == 0xff && bytes[11] == 0xff) {
        return IpAddress::v4(v4_value());
    }
    return *this;
}

// ---- Url ----

bool Url::is_special() const { return is_special_scheme(scheme); }

// Gives 0 for a scheme without a default when no port is set.
std::uint16_t Url::effective_port() const { return port ? *port : default_port(scheme).value_or(0); }

std::string Url::href() const {
    std::string out = scheme + ":";
    if (host_kind != HostKind::None) {
        // The slashes are written only with a host. An opaque path carries its own text, so
        // "mailto:x" comes back without any.
        out += "//";
        if (!username.empty() || !password.empty()) {
            out += username;
            if (!password.empty()) out += ":" + password;
            out += "@";
        }
        out += host;
        if (port) out += ":" + std::to_string(*port);
    }
    out += path;
    if (query) out += "?" + *query;
    if (fragment) out += "#" + *fragment;
    return out;
}

std::optional<Url> parse_url(std::string_view text, const Url* base) {
    // The views passed on from here point into this cleaned copy, which must live until the parse
    // returns; the Url itself owns its strings.
    const std::string input = preprocess(text);
    std::string_view in(input);
    std::size_t rest_at = 0;
    std::optional<std::string> scheme = read_scheme(in, rest_at);
    if (!scheme) {
        // Text without a scheme has a meaning only against a base, and opaque paths cannot serve
        // as one.
        if (base == nullptr || !base->is_special()) return std::nullopt;
        return parse_relative(in, *base, base->scheme);
    }
    const std::string_view rest = in.substr(rest_at);
    if (!is_special_scheme(*scheme)) {
        Url url;
        url.scheme = std::move(*scheme);
        const std::size_t hash = rest.find('#');
        // The "?" is not encoded in this set, so for these schemes a query stays inside the opaque
        // path.
        append_encoded(url.path, rest.substr(0, hash), EncodeSet::C0);
        if (hash != std::string_view::npos) {
            url.fragment.emplace();
            append_encoded(*url.fragment, rest.substr(hash + 1), EncodeSet::Fragment);
        }
        return url;
    }
    const bool starts_with_two_slashes = rest.size() >= 2 && rest[0] == '/' && rest[1] == '/';
    // "http:b.png" against an http base is a relative reference in spite of its scheme. Without
    // such a base the same text is read as host "b.png".
    if (base != nullptr && base->scheme == *scheme && !starts_with_two_slashes) {
        return parse_relative(rest, *base, std::move(*scheme));
    }
    Url url;
    url.scheme = std::move(*scheme);
    SpecialParser parser(url, rest);
    if (!parser.authority_then_rest()) return std::nullopt;
    return url;
}

// ---- the public tests ----

bool is_public_ipv4(std::uint32_t v) {
    const unsigned a = v >> 24;
    const unsigned b = (v >> 16) & 255;
    const unsigned c = (v >> 8) & 255;
    if (a == 0 || a == 10 || a == 127 || a >= 224) return false;
    if (a == 100 && b >= 64 && b <= 127) return false;
    if (a == 169 && b == 254) return false;
    if (a == 172 && b >= 16 && b <= 31) return false;
    if (a == 192 && b == 0 && (c == 0 || c == 2)) return false;
    if (a == 192 && b == 168) return false;
    if (a == 198 && (b == 18 || b == 19)) return false;
    if (a == 198 && b == 51 && c == 100) return false;
    if (a == 203 && b == 0 && c == 113) return false;
    return true;
}

bool is_public_ip(const IpAddress& address) {
    if (address.family == IpAddress::Family::V4) return is_public_ipv4(address.v4_value());
    const auto& b = address.bytes;
    auto zeros = [&](int from, int to) { return std::all_of(b.begin() + from, b.begin() + to, [](auto x) { return x == 0; }); };
    if (zeros(0, 10) && b[10] == 0xff && b[11] == 0xff) return is_public_ipv4(address.v4_value());
    if (b[0] == 0x00 && b[1] == 0x64 && b[2] == 0xff && b[3] == 0x9b && zeros(4, 12)) {
        return is_public_ipv4(address.v4_value());
    }
    // Covers the unspecified address, loopback ::1 and whatever else has only its last four bytes
    // set. It must come after the mapped test, though that form differs in bytes 10 and 11.
    if (zeros(0, 12)) return false;
    if (b[0] == 0xff) return false;
    // The mask ignores the lowest bit, so first bytes 0xfc and 0xfd both match.
    if ((b[0] & 0xfe) == 0xfc) return false;
    // Only the top two bits of the second byte count, which covers fe80 through febf, the
    // link-local range.
    if (b[0] == 0xfe && (b[1] & 0xc0) == 0x80) return false;
    if (b[0] == 0x20 && b[1] == 0x01 && b[2] == 0x0d && b[3] == 0xb8) return false;
    return true;
}

bool is_plain_http_url(const Url& url) {
    return (url.scheme == "http" || url.scheme == "https") && url.host_kind != Url::HostKind::None &&
           !url.host.empty() && url.username.empty() && url.password.empty();
}

// Judges the text of the host. A literal address goes to `is_public`; a name is compared with
// "localhost" and its subdomains, and no lookup is made here.
bool is_public_host(const Url& url, const IsPublicIp& is_public) {
    if (url.host_kind == Url::HostKind::None || url.host.empty()) return false;
    std::string_view host(url.host);
    // Url::host keeps the brackets of an IPv6 address, which IpAddress::parse would not accept.
    if (host.front() == '[') host.remove_prefix(1);
    if (!host.empty() && host.back() == ']') host.remove_suffix(1);
    if (auto literal = IpAddress::parse(host)) return is_public(*literal);
    while (!host.empty() && host.back() == '.') host.remove_suffix(1);
    // Trailing dots are gone by now, so "localhost." is refused just like "localhost".
    const std::string name = ascii_lowercase(host);
    return name != "localhost" && !name.ends_with(".localhost");
}

// The length is tested first, so overlong text is not parsed at all. The later tests go from
// syntax to scheme to host, and the first that fails decides the message.
Result<Url> check_remote_url(std::string_view text, const IsPublicIp& is_public) {
    if (text.size() > kMaxRemoteAddressBytes) return fail(std::string(remote_message::kAddressTooLong));
    auto url = parse_url(text);
    if (!url) return fail(std::string(remote_message::kAddressInvalid));
    if (!is_plain_http_url(*url)) return fail(std::string(remote_message::kNotPlainHttp));
    if (!is_public_host(*url, is_public)) return fail(std::string(remote_message::kNotPublic));
    // A fragment has meaning only for the client, so it is removed before the Url is used for a
    // request.
    url->fragment.reset();
    return std::move(*url);
}

}  // namespace pw
