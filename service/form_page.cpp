#include "service/form_page.h"

#include "core/html_text.h"

namespace pw::service {

Reply html_page(int status, std::string_view lang, std::string_view title, std::string_view body) {
    Reply reply;
    reply.status = status;
    reply.content_type = "text/html; charset=utf-8";
    reply.text = "<!doctype html><html lang=\"" + escape_html(lang) +
                 "\"><head><meta charset=\"utf-8\">"
                 "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"><title>" +
                 escape_html(title) +
                 "</title><style>body{font-family:sans-serif;max-width:40rem;margin:3rem auto;padding:0 1rem}"
                 "label{display:block;margin:.6rem 0}input{display:block;width:100%}"
                 "table{border-collapse:collapse;width:100%}td,th{text-align:left;padding:.3rem .5rem}"
                 "</style></head><body><h1>" +
                 escape_html(title) + "</h1>" + std::string(body) + "</body></html>";
    reply.headers = {{"Content-Security-Policy", std::string(kFormPagePolicy)},
                     {"Cache-Control", "no-store"},
                     // Browsers send "Origin: null" on a form posted from a
                     // no-referrer page, and the form check needs the origin.
                     {"Referrer-Policy", "same-origin"},
                     {"X-Content-Type-Options", "nosniff"}};
    return reply;
}

Reply see_other(std::string location) {
    Reply reply;
    reply.status = 303;
    reply.content_type = "text/plain; charset=utf-8";
    reply.headers = {{"Location", std::move(location)}, {"Cache-Control", "no-store"}, {"Referrer-Policy", "no-referrer"}};
    return reply;
}

bool same_origin_form(const HttpRequest& req) {
    const std::string origin = req.get_header_value("Origin");
    const std::string expected = std::string(req.secure ? "https://" : "http://") + req.get_header_value("Host");
    return !origin.empty() && origin == expected;
}

Result<void> check_form_post(const HttpRequest& req) {
    if (!same_origin_form(req)) return fail("origin_refused");
    if (req.get_header_value("Content-Type").rfind("application/x-www-form-urlencoded", 0) != 0) {
        return fail("unsupported_media_type");
    }
    return {};
}

bool is_account_return(std::string_view path) {
    for (std::string_view allowed : {"/account", "/account?lang=zh-CN", "/account?lang=zh-TW", "/account?lang=en"}) {
        if (path == allowed) return true;
    }
    return false;
}

std::string account_return_query(std::string_view path) {
    std::string query;
    for (char c : path) {
        if (c == '?') query += "%3F";
        else if (c == '=') query += "%3D";
        else query += c;
    }
    return query;
}

}  // namespace pw::service
