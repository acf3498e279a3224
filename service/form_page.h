#pragma once
// What the service's own HTML pages ("/auth", "/account") share: the page
// shell with its headers, the redirect after a form, and the check that a
// posted form came from one of this origin's pages.

#include "service/http_message.h"

#include <string>
#include <string_view>

#include "cloud/page_language.h"
#include "core/result.h"
#include "service/http_answer.h"

namespace pw::service {

// Forms post only to this origin; the desktop's sign-in also ends at its
// loopback callback.
inline constexpr std::string_view kFormPagePolicy =
    "default-src 'none'; style-src 'unsafe-inline'; form-action 'self' http://127.0.0.1:*; "
    "frame-ancestors 'none'; base-uri 'none'";

// The language a page speaks: the "lang" parameter when it names one of
// ours exactly, else the browser's Accept-Language (English when it names
// none of ours).
PageLanguage request_page_language(const HttpRequest& req);

// A page in the program's look: the top bar with the brand, and one card
// holding `above` (a drawing), the heading and `body`. `above` and `body` are
// HTML already escaped by their builder; `title` is escaped here. `style` is
// added to the shared rules (a page's own layout).
Reply html_page(int status, PageLanguage language, std::string_view title, std::string_view body,
                std::string_view style = {}, std::string_view above = {});

Reply see_other(std::string location);

// The Origin header must name this service exactly: a page elsewhere could
// otherwise post a form with the visitor's cookie.
bool same_origin_form(const HttpRequest& req);

// Both checks a form post passes before its fields are read.
Result<void> check_form_post(const HttpRequest& req);

// The addresses a sign-in on "/auth" may return to: the account page, bare or
// in one of its languages. Nothing else, so no link can make the sign-in page
// send a visitor elsewhere.
bool is_account_return(std::string_view path);
// One of those addresses written as a query value.
std::string account_return_query(std::string_view path);

}  // namespace pw::service
