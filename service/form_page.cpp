/*
 * Builds the HTML pages and redirects of the service's forms, and decides whether a posted form
 * may be read. A page is put together as one string by html_page, in the language
 * request_page_language picks, and leaves as a Reply with its security headers. When the form
 * comes back, check_form_post looks at its origin and then its type, and see_other can send the
 * browser on. The return address helpers work as a pair: is_account_return accepts a path, and
 * account_return_query then encodes it for a link.
 */
#include "service/form_page.h"

#include "cloud/page_look.h"
#include "core/html_text.h"

namespace pw::service {

namespace {

// The sign-in's result page is the model: its colours, card and type, with
// fields and buttons in the program's own colours.
constexpr std::string_view kFormStyle =
    ".card{text-align:left}.card h1{text-align:center}"
    ".lead{text-align:center;margin:0 0 24px}"
    "form{margin:0}label{display:block;margin:16px 0 0;font-size:14px;font-weight:500;color:var(--ink)}"
    "input{display:block;width:100%;margin-top:6px;padding:10px 12px;border:1px solid var(--line);"
    "border-radius:10px;font:inherit;font-size:16px;color:var(--ink);background:#fff}"
    "input:focus{outline:2px solid #2fac6c55;outline-offset:0;border-color:var(--brand)}"
    "button{display:block;width:100%;margin-top:24px;padding:11px 16px;border:0;border-radius:10px;"
    "background:#23834f;color:#fff;font:inherit;font-size:16px;font-weight:600;cursor:pointer}"
    "button:hover{background:#196d40}button.quiet{background:#eef5f0;color:var(--ink)}"
    ".notice{margin:0 0 8px;padding:10px 12px;border-radius:10px;font-size:14px;line-height:1.5;"
    "background:#eef5f0;color:var(--ink)}.notice.error{background:#fff4ee;color:#803c20}"
    ".links{display:flex;flex-wrap:wrap;justify-content:center;gap:8px 18px;margin-top:24px;font-size:14px}"
    "a{color:#23834f;text-decoration:none}a:hover{text-decoration:underline}"
    ".divider{border:0;border-top:1px solid var(--line);margin:24px 0}";

}  // namespace

PageLanguage request_page_language(const HttpRequest& req) {
    if (auto chosen = page_language_of_tag(req.get_param_value("lang"))) return *chosen;
    return accept_language_value_choice(req.get_header_value("Accept-Language"));
}

// `style` goes into the page unescaped, like `body` and `above`, so it must be the program's own
// text and never a visitor's input.
Reply html_page(int status, PageLanguage language, std::string_view title, std::string_view body,
                std::string_view style, std::string_view above) {
    Reply reply;
    reply.status = status;
    reply.content_type = "text/html; charset=utf-8";
    // The style sheets are joined from general to particular, so at equal specificity a form rule
    // overrides the shared look and the page's own `style` overrides both. The title is used
    // twice, for the browser tab and the heading, and is escaped each time.
    reply.text = "<!doctype html><html lang=\"" + std::string(page_language_tag(language)) +
                 "\"><head><meta charset=\"utf-8\">"
                 "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">"
                 "<meta name=\"color-scheme\" content=\"light\"><title>" +
                 escape_html(title) + " · Plumweft</title><style>" + std::string(kResultPageStyle) +
                 std::string(kFormStyle) + std::string(style) +
                 "</style></head><body><div class=\"shell\"><header class=\"topbar\"><div class=\"brand\">" +
                 std::string(kBrandLogo) +
                 "<span>Plumweft</span></div></header><main><section class=\"card\" aria-labelledby=\"heading\">" +
                 std::string(above) + "<h1 id=\"heading\">" +
                 escape_html(title) + "</h1>" + std::string(body) + "</section></main></div></body></html>";
    // The policy starts from default-src 'none' and opens inline styles only, so a script or an
    // outside image added to a page would not load until the policy allows it.
    reply.headers = {{"Content-Security-Policy", std::string(kFormPagePolicy)},
                     {"Cache-Control", "no-store"},
                     // Browsers send "Origin: null" on a form posted from a
                     // no-referrer page, and the form check needs the origin.
                     {"Referrer-Policy", "same-origin"},
                     {"X-Content-Type-Options", "nosniff"}};
    return reply;
}

// Status 303 makes the browser fetch the new address with GET even after a POST, so reloading the
// page it lands on does not send the form again. The location is used as given; choosing a
// permitted one is the caller's part.
Reply see_other(std::string location) {
    Reply reply;
    reply.status = 303;
    reply.content_type = "text/plain; charset=utf-8";
    reply.headers = {{"Location", std::move(location)}, {"Cache-Control", "no-store"}, {"Referrer-Policy", "no-referrer"}};
    return reply;
}

// Scheme, host and port are compared as one text, with the scheme taken from req.secure. A missing
// Origin is refused, and so is the literal "null", since neither can equal the expected value.
bool same_origin_form(const HttpRequest& req) {
    const std::string origin = req.get_header_value("Origin");
    const std::string expected = std::string(req.secure ? "https://" : "http://") + req.get_header_value("Host");
    return !origin.empty() && origin == expected;
}

// The origin is judged first, so a form from elsewhere gets origin_refused whatever its type. The
// two codes carry no status here; status_and_code gives them 403 and 415.
Result<void> check_form_post(const HttpRequest& req) {
    if (!same_origin_form(req)) return fail("origin_refused");
    // Only the start is compared, so a parameter such as "; charset=UTF-8" may follow the type.
    if (req.get_header_value("Content-Type").rfind("application/x-www-form-urlencoded", 0) != 0) {
        return fail("unsupported_media_type");
    }
    return {};
}

// The whole text must match, so "/account/" and "/account?lang=fr" are both refused. A new page
// language needs its own entry here.
bool is_account_return(std::string_view path) {
    for (std::string_view allowed : {"/account", "/account?lang=zh-CN", "/account?lang=zh-TW", "/account?lang=en"}) {
        if (path == allowed) return true;
    }
    return false;
}

// "/account?lang=en" becomes "/account%3Flang%3Den". Only the two special characters found in the
// accepted addresses are encoded; a "&" or "%" would pass through unchanged, so call this only
// with a path that is_account_return accepts.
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
