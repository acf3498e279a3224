/*
 * Connects web sessions to the browser's cookie, for issuing, reading and clearing. Writing and
 * reading both take the name from session_cookie_name for the request at hand, so the two stay in
 * step.
 */
#include "service/web_session.h"

namespace pw::service {

std::string session_cookie(const HttpRequest& req, std::string_view credential, std::int64_t max_age) {
    // The credential goes in unescaped and must hold no semicolon or space; base64url text meets
    // that.
    std::string cookie = std::string(session_cookie_name(req)) + "=" + std::string(credential) +
                         "; Path=/; Max-Age=" + std::to_string(max_age) + "; HttpOnly; SameSite=Lax";
    if (req.secure) cookie += "; Secure";
    return cookie;
}

// A browser replaces a cookie only when name and path match, hence the shared builder; Max-Age=0
// makes it expire at once.
std::string cleared_session_cookie(const HttpRequest& req) { return session_cookie(req, "", 0); }

std::optional<std::string> browser_platform(std::string_view ua) {
    auto has = [&](std::string_view token) { return ua.find(token) != std::string_view::npos; };
    // The order matters: Edge also sends "Chrome/" and "Safari/", and Chrome also sends "Safari/".
    if (has("Edg/")) return "edge";
    if (has("Firefox/")) return "firefox";
    if (has("Chrome/") || has("Chromium/")) return "chrome";
    if (has("Safari/")) return "safari";
    return std::nullopt;
}

std::optional<SessionRow> cookie_session(ServiceContext& ctx, const HttpRequest& req) {
    const auto cookie = request_cookie(req, session_cookie_name(req));
    if (!cookie) return std::nullopt;
    auto session = authenticate(ctx, *cookie, SessionKind::Web);
    return session ? std::optional(std::move(*session)) : std::nullopt;
}

Result<IssuedSession> issue_web_session(ServiceContext& ctx, const HttpRequest& req, std::string_view account_id) {
    return issue_session(ctx, account_id, SessionKind::Web, std::nullopt,
                         browser_platform(req.get_header_value("User-Agent")));
}

}  // namespace pw::service
