/*
 * Fetches one HTML page and prepares its bytes and declared charset for a caller that decodes
 * them. The address is checked first, then the response head decides through a callback whether
 * the body is wanted, and only an accepted body is converted to UTF-8. Failures of the transfer
 * and refusals of the head end as plain error texts. The helpers above the fetch keep no state and
 * work on views into the caller's bytes.
 */
#include "remote/web_page.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "core/ascii_text.h"
#include "remote/remote_image.h"

namespace pw {
namespace {

// Removes every such quote at both ends, not one matching pair, so a text of quotes alone becomes
// empty.
std::string_view strip(std::string_view text, char quote) {
    while (!text.empty() && text.front() == quote) text.remove_prefix(1);
    while (!text.empty() && text.back() == quote) text.remove_suffix(1);
    return text;
}

// The cast matters: isalnum is undefined for negative values, which a plain char of 0x80 and above
// can have.
bool is_charset_value(std::string_view value) {
    return !value.empty() && value.size() <= 40 && std::all_of(value.begin(), value.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == ':' || c == '_';
    });
}

// The first index at or after `from` that starts an 8-byte word holding a
// non-ASCII byte, or where fewer than 8 remain.
std::size_t skip_ascii(std::string_view bytes, std::size_t from) {
    while (from + 8 <= bytes.size()) {
        std::uint64_t word;
        std::memcpy(&word, bytes.data() + from, 8);
        // The mask holds the top bit of each byte. The result is the start of the word, not the
        // byte itself: with the first non-ASCII byte at index 13, a scan from 0 answers 8, and the
        // caller steps over the ASCII bytes between.
        if (word & 0x8080808080808080ull) break;
        from += 8;
    }
    return from;
}

// The length is at least 1 even for invalid input, which keeps the caller's loop moving.
struct Utf8Sequence {
    std::size_t length;  // of the sequence, or of the maximal invalid subpart
    bool valid;
};

// Needs at < bytes.size(). Only the second byte can have a narrowed range; it shuts out overlong
// forms (after E0 and F0), surrogates (after ED) and values above U+10FFFF (after F4).
Utf8Sequence utf8_sequence_at(std::string_view bytes, std::size_t at) {
    const auto lead = static_cast<unsigned char>(bytes[at]);
    if (lead <= 0x7F) return {1, true};
    std::size_t needed = 0;
    unsigned lower = 0x80;
    unsigned upper = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        needed = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        needed = 2;
        if (lead == 0xE0) lower = 0xA0;
        if (lead == 0xED) upper = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        needed = 3;
        if (lead == 0xF0) lower = 0x90;
        if (lead == 0xF4) upper = 0x8F;
    } else {
        return {1, false};
    }
    for (std::size_t k = 1; k <= needed; ++k) {
        if (at + k >= bytes.size()) return {k, false};
        const auto next = static_cast<unsigned char>(bytes[at + k]);
        // The offending byte is left out of the length, as it may start a sequence of its own: E2
        // 82 41 gives length 2, then 41 is read afresh as "A".
        if (next < lower || next > upper) return {k, false};
        lower = 0x80;
        upper = 0xBF;
    }
    return {needed + 1, true};
}

}  // namespace

// Valid runs are copied whole, so a page that is plain UTF-8 costs one copy.
std::string replace_invalid_utf8(std::string_view bytes) {
    static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(bytes.size());
    // Start of the bytes not yet copied; everything before it is already in out.
    std::size_t run = 0;
    std::size_t i = 0;
    while (i < bytes.size()) {
        i = skip_ascii(bytes, i);
        // skip_ascii can land exactly on the end, where there is no lead byte to read.
        if (i == bytes.size()) break;
        const Utf8Sequence sequence = utf8_sequence_at(bytes, i);
        if (!sequence.valid) {
            out.append(bytes.substr(run, i - run));
            out += kReplacement;
            run = i + sequence.length;
        }
        i += sequence.length;
    }
    out.append(bytes.substr(run));
    return out;
}

namespace {

std::string describe(const RemoteFailure& failure, std::string_view url) {
    if (failure.kind == RemoteFailure::Kind::Redirect) {
        return "error following redirect for url (" + std::string(url) + "): " + failure.text;
    }
    return failure.text;
}

}  // namespace

// An unusable charset doesn't end the search: "text/html; charset=; charset=UTF-8" gives "utf-8".
std::optional<std::string> content_type_charset(std::string_view value) {
    const std::size_t semicolon = value.find(';');
    if (semicolon == std::string_view::npos) return std::nullopt;
    std::string_view rest = value.substr(semicolon + 1);
    while (true) {
        const std::size_t next = rest.find(';');
        const std::string_view parameter = rest.substr(0, next);
        const std::size_t equals = parameter.find('=');
        if (equals != std::string_view::npos && ascii_lowercase(trim_spaces_and_tabs(parameter.substr(0, equals))) == "charset") {
            // Double quotes go first, so "'utf-8'" is reduced to its name, while single quotes
            // outside double ones leave the inner pair, which is_charset_value then refuses.
            const std::string_view candidate = strip(strip(trim_spaces_and_tabs(parameter.substr(equals + 1)), '"'), '\'');
            if (is_charset_value(candidate)) return ascii_lowercase(candidate);
        }
        if (next == std::string_view::npos) return std::nullopt;
        rest.remove_prefix(next + 1);
    }
}

Result<WebPageBody> fetch_web_page_body(std::string_view address, const RemotePolicy& policy,
                                        const RemoteLimits& limits) {
    TRY(check_remote_client_available());
    const Url url = TRY(check_remote_url(address, policy.is_public));
    std::optional<std::string> refusal;
    RemoteRequest request;
    request.url = url.href();
    request.header_lines = {"Accept: text/html,application/xhtml+xml"};
    request.max_body_bytes = kMaxWebPageBytes;
    // The callback writes to refusal by reference, so refusal must outlive the fetch.
    request.wants_body = [&refusal](const RemoteHead& head) {
        // The status comes before the type, so a 404 with an HTML body is reported as a client
        // error and not taken for the page.
        if (head.status >= 400 && head.status <= 599) {
            refusal = "HTTP status " + std::string(head.status < 500 ? "client" : "server") + " error (" +
                      std::to_string(head.status) + ") for url (" + head.url + ")";
            return false;
        }
        // A missing Content-Type counts as an empty one and is refused.
        const std::string type = content_type_essence(head.header("content-type")).value_or("");
        if (type != "text/html" && type != "application/xhtml+xml") {
            refusal = std::string(kUnsupportedPageType);
            return false;
        }
        return true;
    };
    auto response = fetch_remote(request, limits, policy);
    if (!response) return fail(describe(response.error(), request.url));
    // Looked at only after the fetch succeeded, so a failed transfer is reported ahead of a
    // refusal.
    if (refusal) return fail(std::move(*refusal));
    WebPageBody page;
    const auto type = response->head.header("content-type");
    if (type && content_type_essence(type)) page.charset = content_type_charset(*type);
    page.url = response->head.url;
    // Must come before the move below, which takes the body away.
    page.html = replace_invalid_utf8(response->body);
    page.raw = std::move(response->body);
    return page;
}

}  // namespace pw
