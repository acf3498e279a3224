/*
 * Turns the service's results into HTTP responses and reads the common parts of requests. An error
 * travels as plain text, either "422 invalid_manifest" from fail_with or a bare code such as
 * "not_found". send_reply has status_and_code split or look up that text and write_error send it
 * as JSON, while a successful Reply goes out as a stream, text or JSON. The other functions read
 * JSON bodies, text members and cookies, and sort client addresses.
 */
#include "service/http_answer.h"

#include <arpa/inet.h>

#include <array>
#include <cctype>

namespace pw::service {
namespace {

struct CodeStatus {
    std::string_view code;
    int status;
};

// The statuses of codes that are raised without one. A bare code missing from this table reaches
// the client as 500 internal_error, so a new code needs either an entry here or fail_with.
constexpr std::array kStatuses{
    CodeStatus{"invalid_json", 400},
    CodeStatus{"invalid_request", 400},
    CodeStatus{"invalid_email", 400},
    CodeStatus{"invalid_password", 400},
    CodeStatus{"invalid_device", 400},
    CodeStatus{"invalid_callback", 400},
    CodeStatus{"invalid_challenge", 400},
    CodeStatus{"invalid_name", 400},
    CodeStatus{"browser_login_invalid", 400},
    CodeStatus{"session_required", 401},
    CodeStatus{"session_expired", 401},
    CodeStatus{"invalid_session_credential", 401},
    CodeStatus{"invalid_code", 401},
    CodeStatus{"password_login_failed", 401},
    CodeStatus{"csrf_required", 403},
    CodeStatus{"origin_refused", 403},
    CodeStatus{"not_found", 404},
    CodeStatus{"session_not_found", 404},
    CodeStatus{"payload_too_large", 413},
    CodeStatus{"unsupported_media_type", 415},
    CodeStatus{"feedback_invalid", 422},
    CodeStatus{"too_many_attempts", 429},
    CodeStatus{"feedback_rate_limited", 429},
    // A store that cannot write now may well write on the next try, and a
    // sign-in that found no password check free may find one.
    CodeStatus{"store_failed", 503},
    CodeStatus{"service_busy", 503},
};

}  // namespace

// Writes the form that status_and_code takes apart: three digits, one space, the code. The status
// must be from 400 to 599 and the code must pass is_error_code, or the answer becomes 500.
tl::unexpected<Error> fail_with(int status, std::string_view code) {
    return fail(std::to_string(status) + " " + std::string(code));
}

bool is_error_code(std::string_view code) {
    if (code.empty() || code.size() > 64) return false;
    for (char c : code) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
    }
    return true;
}

// "413 quota_exceeded" gives 413 and its code. "302 found" is out of range and not in the table,
// so it ends as 500 internal_error, as does any other unknown text; internal messages are thus not
// sent to the client.
std::pair<int, std::string> status_and_code(std::string_view text) {
    // More than four characters means that text[3] exists and at least one character of code
    // follows the space. The three digit checks also keep stoi below from throwing.
    if (text.size() > 4 && text[3] == ' ' && std::isdigit(static_cast<unsigned char>(text[0])) &&
        std::isdigit(static_cast<unsigned char>(text[1])) && std::isdigit(static_cast<unsigned char>(text[2]))) {
        const int status = std::stoi(std::string(text.substr(0, 3)));
        const std::string_view code = text.substr(4);
        if (status >= 400 && status <= 599 && is_error_code(code)) return {status, std::string(code)};
    }
    for (const auto& entry : kStatuses) {
        if (entry.code == text) return {entry.status, std::string(text)};
    }
    return {500, "internal_error"};
}

// The request id is read back from the response, so X-Request-Id has to be set before this runs
// for the body to carry it.
void write_error(HttpResponse& res, int status, std::string_view code) {
    res.status = status;
    const Json body = {{"code", std::string(code)}, {"requestId", res.get_header_value("X-Request-Id")}};
    res.set_content(to_json_text(body), "application/json");
}

// A source wins over text, and text over JSON: a Reply with neither a source nor a content type
// sends its json member. On failure, none of the reply's headers are set.
void send_reply(HttpResponse& res, Result<Reply> reply) {
    if (!reply) {
        const auto [status, code] = status_and_code(reply.error().text);
        write_error(res, status, code);
        return;
    }
    res.status = reply->status;
    for (const auto& [name, value] : reply->headers) res.set_header(name, value);
    if (reply->source) {
        res.set_header("Content-Type", reply->content_type);
        res.source = std::move(reply->source);
        res.source_length = reply->source_length;
    } else if (!reply->content_type.empty()) {
        res.set_content(reply->text, reply->content_type);
    } else {
        res.set_content(to_json_text(reply->json), "application/json");
    }
}

Result<Json> json_object_body(const HttpRequest& req, EmptyBody empty) {
    // This comes before the type check, so a request with no body needs no Content-Type where an
    // empty body is allowed.
    if (req.body.empty() && empty == EmptyBody::Allowed) return Json::object();
    std::string type = req.get_header_value("Content-Type");
    // "Application/JSON ; charset=utf-8" is cut at the semicolon, loses its trailing space and is
    // lowered to "application/json" before the comparison.
    const auto semicolon = type.find(';');
    if (semicolon != std::string::npos) type.resize(semicolon);
    while (!type.empty() && type.back() == ' ') type.pop_back();
    for (auto& c : type) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (type != "application/json") return fail("unsupported_media_type");
    auto parsed = parse_json(req.body);
    // Valid JSON that is an array or a bare value is refused too, so callers can look up members
    // without checking again.
    if (!parsed || !parsed->is_object()) return fail("invalid_json");
    return std::move(*parsed);
}

// A non-object, a missing key and a value that is not a string all give nullopt, so a caller
// cannot tell them apart.
std::optional<std::string> text_member(const Json& object, std::string_view key) {
    if (!object.is_object()) return std::nullopt;
    auto it = object.find(std::string(key));
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::size_t code_point_count(std::string_view text) {
    std::size_t count = 0;
    // UTF-8 continuation bytes have the form 10xxxxxx and are skipped, so a two-byte letter counts
    // once. The text is not checked for being valid UTF-8.
    for (unsigned char c : text) count += (c & 0xC0) != 0x80;
    return count;
}

// Searches every Cookie header in order, and the first pair with exactly this name wins. For "a=1;
// b=2=3", the name b gives "2=3", because only the first equals sign divides a pair. The value is
// returned as sent, with no decoding.
std::optional<std::string> request_cookie(const HttpRequest& req, std::string_view name) {
    const std::size_t headers = req.get_header_value_count("Cookie");
    for (std::size_t h = 0; h < headers; ++h) {
        const std::string line = req.get_header_value("Cookie", h);
        std::size_t pos = 0;
        while (pos < line.size()) {
            std::size_t end = line.find(';', pos);
            // The last pair has no semicolon after it; ending it at the line's size puts pos past
            // the end and stops the loop.
            if (end == std::string::npos) end = line.size();
            std::string_view pair(line.data() + pos, end - pos);
            while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
            const auto eq = pair.find('=');
            if (eq != std::string_view::npos && pair.substr(0, eq) == name) return std::string(pair.substr(eq + 1));
            pos = end + 1;
        }
    }
    return std::nullopt;
}

// Gives one name to clients of the same network. Text without a colon, or that does not parse as
// IPv6, comes back unchanged.
std::string client_network(std::string_view address) {
    const std::string text(address);
    in6_addr v6{};
    if (text.find(':') == std::string::npos || ::inet_pton(AF_INET6, text.c_str(), &v6) != 1) return text;
    if (IN6_IS_ADDR_V4MAPPED(&v6)) return text.substr(text.rfind(':') + 1);
    // The last 8 of the 16 bytes are the host part of a /64; clearing them makes every address of
    // that network give the same text.
    std::fill(v6.s6_addr + 8, v6.s6_addr + 16, 0);
    char prefix[INET6_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET6, &v6, prefix, sizeof prefix);
    return std::string(prefix) + "/64";
}

// Matches the spelling without parsing it, so it expects a numeric address and not a host name.
// The third form is an IPv4 loopback address as an IPv6 socket reports it.
bool is_loopback_address(std::string_view address) {
    return address.rfind("127.", 0) == 0 || address == "::1" || address.rfind("::ffff:127.", 0) == 0;
}

}  // namespace pw::service
