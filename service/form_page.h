#pragma once
// What the service's own HTML pages ("/auth", "/account") share: the page
// shell with its headers, the redirect after a form, and the check that a
// posted form came from one of this origin's pages.

#include "service/http_message.h"

#include <string>
#include <string_view>

#include "core/result.h"
#include "service/http_answer.h"

namespace pw::service {

// Forms post only to this origin; the desktop's sign-in also ends at its
// loopback callback.
inline constexpr std::string_view kFormPagePolicy =
    "default-src 'none'; style-src 'unsafe-inline'; form-action 'self' http://127.0.0.1:*; "
    "frame-ancestors 'none'; base-uri 'none'";

// `body` is HTML already escaped by its builder; `title` is escaped here.
Reply html_page(int status, std::string_view lang, std::string_view title, std::string_view body);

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
