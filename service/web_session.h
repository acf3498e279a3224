#pragma once
// The web edition's session cookie: HttpOnly, SameSite=Lax, Secure on the TLS
// listener, living as long as the session.

#include "service/http_message.h"

#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "service/auth.h"
#include "service/service_context.h"

namespace pw::service {

std::string session_cookie(const HttpRequest& req, std::string_view credential, std::int64_t max_age);
std::string cleared_session_cookie(const HttpRequest& req);

// "chrome", "edge", "firefox", "safari" or nothing, from the User-Agent.
std::optional<std::string> browser_platform(std::string_view user_agent);

// The live web session of the request's cookie, or nothing.
std::optional<SessionRow> cookie_session(ServiceContext& ctx, const HttpRequest& req);

// A web session for the account, for the browser that sent the request.
Result<IssuedSession> issue_web_session(ServiceContext& ctx, const HttpRequest& req, std::string_view account_id);

}  // namespace pw::service
