/*
 * Turns raw request bytes into a parsed head and decides where the body after it ends. scan_head
 * keeps nothing between calls, so it needs the bytes from the start again until it reports
 * Complete or Refused. A complete head then goes to body_framing, which picks none, a length or
 * chunked, and to keeps_alive. For a chunked body, ChunkedDecoder takes the bytes after the head
 * and does keep its state between calls. The helpers check syntax first, so the framing decisions
 * rest on trimmed values without control bytes.
 */
#include "service/http_framing.h"

#include <strings.h>

#include <algorithm>
#include <limits>

#include "core/percent_decode.h"

namespace pw::service {
namespace {

constexpr std::string_view kTokenSymbols = "!#$%&'*+-.^_`|~";
constexpr std::size_t kChunkLineLimit = 4096;

bool is_token_char(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (byte >= '0' && byte <= '9') || (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
           kTokenSymbols.find(c) != std::string_view::npos;
}

bool is_token(std::string_view text) { return !text.empty() && std::all_of(text.begin(), text.end(), is_token_char); }

// Visible bytes, spaces and tabs, and bytes past ASCII: a CR, NUL or other
// control byte is read differently by different readers.
bool is_field_byte(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte == '\t' || (byte >= 0x20 && byte != 0x7f);
}

bool same_token(std::string_view a, std::string_view b) {
    return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

HeadScan refused(int status) {
    HeadScan scan;
    scan.state = HeadScan::State::Refused;
    scan.refusal = status;
    return scan;
}

// A line ends with CRLF and holds no other CR or LF.
bool has_bare_break(std::string_view line) {
    return line.find('\r') != std::string_view::npos || line.find('\n') != std::string_view::npos;
}

// For bytes not yet cut into lines: in "a\r\nb\n" the LF at 2 follows a CR and passes, the one at
// 4 follows b and is bare.
bool has_bare_lf(std::string_view text) {
    for (auto at = text.find('\n'); at != std::string_view::npos; at = text.find('\n', at + 1)) {
        if (at == 0 || text[at - 1] != '\r') return true;
    }
    return false;
}

// "METHOD target HTTP/x.y": 0, or the refusal.
int parse_request_line(std::string_view line, RequestHead& head) {
    if (has_bare_break(line)) return 400;
    const auto first = line.find(' ');
    const auto last = line.rfind(' ');
    if (first == std::string_view::npos || first == last) return 400;
    const std::string_view method = line.substr(0, first);
    const std::string_view target = line.substr(first + 1, last - first - 1);
    const std::string_view version = line.substr(last + 1);
    if (!is_token(method) || target.empty()) return 400;
    for (const char c : target) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte >= 0x7f) return 400;
    }
    const bool well_formed = version.size() == 8 && version.substr(0, 5) == "HTTP/" && version[5] >= '0' &&
                             version[5] <= '9' && version[6] == '.' && version[7] >= '0' && version[7] <= '9';
    if (!well_formed) return 400;
    if (version != "HTTP/1.1" && version != "HTTP/1.0") return 505;
    head.method = method;
    head.target = target;
    head.version = version;
    return 0;
}

// "name: value" (obsolete folding, a line opening with a space, refused).
int parse_field_line(std::string_view line, RequestHead& head) {
    if (has_bare_break(line)) return 400;
    // front() needs a line that is not empty. scan_head ensures it by cutting at the first blank
    // line, so none is left among the fields.
    if (line.front() == ' ' || line.front() == '\t') return 400;
    const auto colon = line.find(':');
    if (colon == std::string_view::npos || !is_token(line.substr(0, colon))) return 400;
    const std::string_view value = trimmed(line.substr(colon + 1));
    if (!std::all_of(value.begin(), value.end(), is_field_byte)) return 400;
    // Repeats are kept as separate entries, in order; body_framing relies on this to count a
    // header given twice.
    head.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    return 0;
}

std::size_t header_count(const RequestHead& head, std::string_view name) {
    return std::size_t(std::count_if(head.headers.begin(), head.headers.end(),
                                     [&](const auto& header) { return same_token(header.first, name); }));
}

// The first match, as a view into head, which must outlive it. A missing header and an empty one
// both give empty text, so body_framing counts before it reads.
std::string_view header_value(const RequestHead& head, std::string_view name) {
    for (const auto& [key, value] : head.headers) {
        if (same_token(key, name)) return value;
    }
    return {};
}

// Digits only; a length past any body's reach reads as the largest.
bool parse_length(std::string_view text, std::uint64_t& length) {
    if (text.empty()) return false;
    length = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        const std::uint64_t digit = std::uint64_t(c - '0');
        // Tests before multiplying, so nothing wraps: with 1844674407370955161 so far, a digit 5
        // still fits exactly, a 6 gives the maximum. From there further digits keep the maximum,
        // while a non-digit is still refused.
        if (length > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
            length = std::numeric_limits<std::uint64_t>::max();
        } else {
            length = length * 10 + digit;
        }
    }
    return true;
}

// Whether a comma-separated header holds the token.
bool lists_token(const RequestHead& head, std::string_view name, std::string_view token) {
    for (const auto& [key, value] : head.headers) {
        if (!same_token(key, name)) continue;
        std::string_view rest = value;
        while (!rest.empty()) {
            const auto comma = rest.find(',');
            if (same_token(trimmed(rest.substr(0, comma)), token)) return true;
            // Needed for the last item: npos + 1 is 0, so remove_prefix would take nothing and the
            // loop would not end.
            if (comma == std::string_view::npos) break;
            rest.remove_prefix(comma + 1);
        }
    }
    return false;
}

}  // namespace

HeadScan scan_head(std::string_view bytes) {
    // Empty lines before a request line are a client's leftovers, not a request.
    std::size_t start = 0;
    while (bytes.substr(start, 2) == "\r\n") start += 2;
    const std::string_view rest = bytes.substr(start);
    const auto line_end = rest.find("\r\n");
    if (line_end == std::string_view::npos) {
        // The extra byte is a CR whose LF has yet to come: a line of 8192 bytes plus CR is 8193
        // and may still be valid, 8194 cannot.
        if (rest.size() > kRequestLineLimit + 1) return refused(414);
        if (has_bare_lf(rest)) return refused(400);
        return {};
    }
    if (line_end > kRequestLineLimit) return refused(414);
    const auto head_end = rest.find("\r\n\r\n");
    if (head_end == std::string_view::npos) {
        if (rest.size() > kHeadLimit + 3) return refused(431);
        // A line ended by LF alone would never end the head.
        return has_bare_lf(rest) ? refused(400) : HeadScan{};
    }
    // head_end + 4 counts the request line and the closing blank line too, so the limit covers the
    // whole head but not the empty lines before it.
    if (head_end + 4 > kHeadLimit) return refused(431);

    HeadScan scan;
    if (const int status = parse_request_line(rest.substr(0, line_end), scan.head)) return refused(status);
    // Keeps the last field's CRLF so that each line in the loop has one to find. With no fields
    // head_end equals line_end and this is empty: in "GET / HTTP/1.0\r\n\r\n" both are 14, which
    // gives length 0.
    std::string_view fields = rest.substr(line_end + 2, head_end + 2 - (line_end + 2));
    while (!fields.empty()) {
        const auto end = fields.find("\r\n");
        if (const int status = parse_field_line(fields.substr(0, end), scan.head)) return refused(status);
        fields.remove_prefix(end + 2);
    }
    scan.state = HeadScan::State::Complete;
    // start is added because rest begins after the empty lines: one such line before an 18-byte
    // head gives 2 + 14 + 4 = 20.
    scan.consumed = start + head_end + 4;
    return scan;
}

BodyFraming body_framing(const RequestHead& head) {
    BodyFraming framing;
    // kind may already be set when this returns, as for a GET with a length, so a caller must look
    // at refusal before kind.
    const auto refuse = [&framing] {
        framing.refusal = 400;
        return framing;
    };
    const std::size_t hosts = header_count(head, "Host");
    if (hosts > 1 || (head.version == "HTTP/1.1" && hosts == 0)) return refuse();
    const std::size_t lengths = header_count(head, "Content-Length");
    const std::size_t codings = header_count(head, "Transfer-Encoding");
    // A length given twice, or beside a coding, is a body two readers may
    // end in different places.
    if (lengths > 1 || codings > 1 || (lengths == 1 && codings == 1)) return refuse();
    if (codings == 1) {
        // Chunked, alone, is the only coding read; HTTP/1.0 has none.
        if (head.version != "HTTP/1.1" || !same_token(header_value(head, "Transfer-Encoding"), "chunked")) {
            return refuse();
        }
        framing.kind = BodyFraming::Kind::Chunked;
    } else if (lengths == 1) {
        if (!parse_length(header_value(head, "Content-Length"), framing.length)) return refuse();
        // A length of 0 stays None, which lets a GET with "Content-Length: 0" pass the check
        // below.
        if (framing.length > 0) framing.kind = BodyFraming::Kind::Length;
    }
    // The methods whose routes read no body take none.
    const bool reads_none = head.method == "GET" || head.method == "HEAD" || head.method == "OPTIONS";
    if (reads_none && framing.kind != BodyFraming::Kind::None) return refuse();
    return framing;
}

bool keeps_alive(const RequestHead& head) {
    if (lists_token(head, "Connection", "close")) return false;
    return head.version == "HTTP/1.1" || lists_token(head, "Connection", "keep-alive");
}

bool ChunkedDecoder::refuse() {
    state_ = State::Refused;
    return false;
}

// Runs one state machine over the input: Data copies in bulk, the other states take one byte at a
// time, and a call may end in any state. A byte that causes a refusal counts as taken, and out may
// already hold data from before it, so the caller must check refused().
std::size_t ChunkedDecoder::feed(std::string_view in, std::string& out) {
    std::size_t at = 0;
    while (at < in.size() && state_ != State::Done && state_ != State::Refused) {
        if (state_ == State::Data) {
            const std::size_t take = std::size_t(std::min<std::uint64_t>(remaining_, in.size() - at));
            out.append(in.data() + at, take);
            at += take;
            remaining_ -= take;
            if (remaining_ == 0) state_ = State::DataCr;
            continue;
        }
        const char c = in[at++];
        switch (state_) {
            case State::Size:
                if (const int digit = hex_digit_value(c); digit >= 0) {
                    // Fifteen hex digits are past any body; a longer size is no real one.
                    if (++size_digits_ > 15) {
                        refuse();
                        break;
                    }
                    // "1a" gives 1, then 1 * 16 + 10 = 26. With at most 15 digits (60 bits) this
                    // cannot overflow. remaining_ starts each size at 0 because Data has counted
                    // it down.
                    remaining_ = remaining_ * 16 + std::uint64_t(digit);
                } else if (size_digits_ == 0) {
                    refuse();
                } else if (c == '\r') {
                    state_ = State::SizeEnd;
                } else if (c == ';' || c == ' ' || c == '\t') {
                    state_ = State::Extension;
                    line_bytes_ = 0;
                } else {
                    refuse();
                }
                break;
            case State::Extension:
                if (c == '\r') {
                    state_ = State::SizeEnd;
                } else if (!is_field_byte(c) || ++line_bytes_ > kChunkLineLimit) {
                    refuse();
                }
                break;
            case State::SizeEnd:
                if (c != '\n') {
                    refuse();
                } else if (remaining_ == 0) {
                    state_ = State::Trailer;
                    trailer_line_empty_ = true;
                } else {
                    state_ = State::Data;
                }
                break;
            case State::DataCr:
                if (c == '\r') {
                    state_ = State::DataLf;
                } else {
                    refuse();
                }
                break;
            case State::DataLf:
                if (c == '\n') {
                    state_ = State::Size;
                    // Only the digit count needs a reset; without it, the sizes of many chunks
                    // would add up to the 15-digit limit.
                    size_digits_ = 0;
                } else {
                    refuse();
                }
                break;
            case State::Trailer:
                // Trailer lines are checked and dropped. trailer_bytes_ is not reset between
                // lines, so the limit spans them all together, and a line opening with a space or
                // tab is refused as folding.
                if (c == '\r') {
                    state_ = State::TrailerLf;
                } else if (!is_field_byte(c) || ++trailer_bytes_ > kHeadLimit ||
                           (trailer_line_empty_ && (c == ' ' || c == '\t'))) {
                    refuse();
                } else {
                    trailer_line_empty_ = false;
                }
                break;
            case State::TrailerLf:
                if (c != '\n') {
                    refuse();
                } else if (trailer_line_empty_) {
                    // An empty line ends the body. The loop stops here, so bytes of a following
                    // request are left to the caller.
                    state_ = State::Done;
                } else {
                    state_ = State::Trailer;
                    trailer_line_empty_ = true;
                }
                break;
            default:
                break;
        }
    }
    return at;
}

}  // namespace pw::service
