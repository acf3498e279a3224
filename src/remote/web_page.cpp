#include "remote/web_page.h"

#include <algorithm>

#include "remote/remote_image.h"

namespace pw {
namespace {

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string_view trim(std::string_view text) {
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

std::string_view strip(std::string_view text, char quote) {
    while (!text.empty() && text.front() == quote) text.remove_prefix(1);
    while (!text.empty() && text.back() == quote) text.remove_suffix(1);
    return text;
}

bool is_charset_value(std::string_view value) {
    return !value.empty() && value.size() <= 40 && std::all_of(value.begin(), value.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == ':' || c == '_';
    });
}

// The WHATWG UTF-8 decoder's replacement: one U+FFFD per maximal invalid
// subpart, so the text matches what the web UI's TextDecoder would give.
std::string replace_invalid_utf8(std::string_view bytes) {
    static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(bytes.size());
    std::size_t needed = 0;
    std::size_t seen = 0;
    std::size_t start = 0;
    unsigned lower = 0x80;
    unsigned upper = 0xBF;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (needed == 0) {
            start = i;
            if (b <= 0x7F) {
                out += static_cast<char>(b);
            } else if (b >= 0xC2 && b <= 0xDF) {
                needed = 1;
            } else if (b >= 0xE0 && b <= 0xEF) {
                if (b == 0xE0) lower = 0xA0;
                if (b == 0xED) upper = 0x9F;
                needed = 2;
            } else if (b >= 0xF0 && b <= 0xF4) {
                if (b == 0xF0) lower = 0x90;
                if (b == 0xF4) upper = 0x8F;
                needed = 3;
            } else {
                out += kReplacement;
            }
            continue;
        }
        if (b < lower || b > upper) {
            needed = seen = 0;
            lower = 0x80;
            upper = 0xBF;
            out += kReplacement;
            --i;  // the byte starts afresh
            continue;
        }
        lower = 0x80;
        upper = 0xBF;
        if (++seen == needed) {
            out.append(bytes.substr(start, i + 1 - start));
            needed = seen = 0;
        }
    }
    if (needed != 0) out += kReplacement;
    return out;
}

std::string describe(const RemoteFailure& failure, std::string_view url) {
    if (failure.kind == RemoteFailure::Kind::Redirect) {
        return "error following redirect for url (" + std::string(url) + "): " + failure.text;
    }
    return failure.text;
}

}  // namespace

std::optional<std::string> content_type_charset(std::string_view value) {
    const std::size_t semicolon = value.find(';');
    if (semicolon == std::string_view::npos) return std::nullopt;
    std::string_view rest = value.substr(semicolon + 1);
    while (true) {
        const std::size_t next = rest.find(';');
        const std::string_view parameter = rest.substr(0, next);
        const std::size_t equals = parameter.find('=');
        if (equals != std::string_view::npos && lower(std::string(trim(parameter.substr(0, equals)))) == "charset") {
            const std::string_view candidate = strip(strip(trim(parameter.substr(equals + 1)), '"'), '\'');
            if (is_charset_value(candidate)) return lower(std::string(candidate));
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
    request.wants_body = [&refusal](const RemoteHead& head) {
        if (head.status >= 400 && head.status <= 599) {
            refusal = "HTTP status " + std::string(head.status < 500 ? "client" : "server") + " error (" +
                      std::to_string(head.status) + ") for url (" + head.url + ")";
            return false;
        }
        const std::string type = content_type_essence(head.header("content-type")).value_or("");
        if (type != "text/html" && type != "application/xhtml+xml") {
            refusal = std::string(kUnsupportedPageType);
            return false;
        }
        return true;
    };
    auto response = fetch_remote(request, limits, policy);
    if (!response) return fail(describe(response.error(), request.url));
    if (refusal) return fail(std::move(*refusal));
    WebPageBody page;
    const auto type = response->head.header("content-type");
    if (type && content_type_essence(type)) page.charset = content_type_charset(*type);
    page.url = response->head.url;
    page.html = replace_invalid_utf8(response->body);
    page.raw = std::move(response->body);
    return page;
}

}  // namespace pw
