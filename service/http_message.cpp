/*
 * Looks up and edits the headers of requests and responses, and decodes form text into named
 * fields. Headers are searched from front to back with names compared regardless of case, while
 * parameter names must match exactly. A missing header or parameter reads as an empty string, just
 * like one with an empty value.
 */
#include "service/http_message.h"

#include <strings.h>

#include "core/percent_decode.h"

namespace pw::service {
namespace {

bool same_name(std::string_view a, std::string_view b) {
    return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

std::string form_decoded(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out += ' ';
        } else if (text[i] == '%' && i + 2 < text.size() && hex_digit_value(text[i + 1]) >= 0 &&
                   hex_digit_value(text[i + 2]) >= 0) {
            // "%2B" gives 2 * 16 + 11 = 43, a plus sign that stays one, as the decoded character
            // is not looked at again. A cut-off or non-hex escape such as "%4" or "%zz" is kept as
            // written.
            out += char(hex_digit_value(text[i + 1]) * 16 + hex_digit_value(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

}  // namespace

bool HttpRequest::has_header(std::string_view name) const { return get_header_value_count(name) > 0; }

std::string HttpRequest::get_header_value(std::string_view name, std::size_t index) const {
    for (const auto& [key, value] : headers) {
        // The name test must come first: index then counts down on matching headers only, so index
        // 1 means the second header of that name.
        if (same_name(key, name) && index-- == 0) return value;
    }
    return {};
}

std::size_t HttpRequest::get_header_value_count(std::string_view name) const {
    std::size_t count = 0;
    for (const auto& header : headers) count += same_name(header.first, name);
    return count;
}

std::string HttpRequest::get_param_value(std::string_view name) const {
    const auto it = params.find(std::string(name));
    return it == params.end() ? std::string() : it->second;
}

void HttpResponse::set_header(std::string_view name, std::string value) {
    for (auto& header : headers) {
        if (same_name(header.first, name)) {
            // Overwrites the first match in place, so the header keeps its position and the
            // spelling of its name.
            header.second = std::move(value);
            return;
        }
    }
    headers.emplace_back(std::string(name), std::move(value));
}

bool HttpResponse::has_header(std::string_view name) const {
    for (const auto& header : headers) {
        if (same_name(header.first, name)) return true;
    }
    return false;
}

std::string HttpResponse::get_header_value(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (same_name(key, name)) return value;
    }
    return {};
}

void HttpResponse::set_content(std::string content, std::string content_type) {
    body = std::move(content);
    set_header("Content-Type", std::move(content_type));
}

void parse_form_fields(std::string_view text, std::multimap<std::string, std::string>& fields) {
    while (!text.empty()) {
        const auto amp = text.find('&');
        const std::string_view pair = text.substr(0, amp);
        text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
        if (pair.empty()) continue;
        const auto eq = pair.find('=');
        // Splitting comes before decoding, so an escaped "%26" or "%3D" stays inside its name or
        // value. "a=1&&b" adds a with "1" and b with an empty value; repeated names are all kept.
        fields.emplace(form_decoded(pair.substr(0, eq)),
                       eq == std::string_view::npos ? std::string() : form_decoded(pair.substr(eq + 1)));
    }
}

}  // namespace pw::service
