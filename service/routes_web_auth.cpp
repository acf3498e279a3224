// Sign-in and status of the web edition: the same e-mail code and password
// rules as the desktop, with the session in a cookie instead of a bearer
// credential.

#include "core/secret.h"
#include "service/auth.h"
#include "service/routes.h"
#include "service/web_session.h"

namespace pw::service {
namespace {

// Common end of both web sign-ins, called once the account is proved. The body tells only the
// account and the expiry; the credential goes out in the cookie alone.
Result<Reply> signed_in(ServiceContext& ctx, const HttpRequest& req, std::string_view account_id) {
    IssuedSession issued = TRY(issue_web_session(ctx, req, account_id));
    Reply reply = Reply::of(200, {{"accountId", issued.row.account_id}, {"expiresAt", issued.row.expires_at}});
    reply.headers.emplace_back("Set-Cookie", session_cookie(req, issued.credential, kSessionLifetime));
    // Must come after the cookie is built from the credential. This is also why issued is not
    // const.
    zero_secret_text(issued.credential);
    return reply;
}

Result<Reply> verify_code(ServiceContext& ctx, const HttpRequest& req) {
    const Json body = TRY(json_object_body(req));
    // No device id is asked for here, unlike in the desktop's sign-in; the session belongs to the
    // browser holding the cookie.
    const std::string account = TRY(account_from_code(ctx, body, req.remote_addr));
    return signed_in(ctx, req, account);
}

Result<Reply> password_login(ServiceContext& ctx, const HttpRequest& req) {
    Json body = TRY(json_object_body(req));
    const std::string account = TRY(account_from_password(ctx, body, req.remote_addr));
    return signed_in(ctx, req, account);
}

// Signing out twice is no error: without a cookie, or with one whose session is no longer good,
// the answer is still 200 and the cookie is cleared. A failing store does return its error, and
// then the cookie is not cleared, so the browser can try again.
Result<Reply> logout(ServiceContext& ctx, const HttpRequest& req) {
    TRY(json_object_body(req, EmptyBody::Allowed));
    if (auto cookie = request_cookie(req, session_cookie_name(req))) {
        if (auto session = authenticate(ctx, *cookie, SessionKind::Web)) TRY(ctx.store.delete_session(session->id));
    }
    return Reply::of(200, Json::object()).with_header("Set-Cookie", cleared_session_cookie(req));
}

// Without a cookie the answer is session_required; with one, the error is whatever authenticate
// finds wrong with it.
Result<Reply> me(ServiceContext& ctx, const HttpRequest& req) {
    const auto cookie = request_cookie(req, session_cookie_name(req));
    if (!cookie) return fail("session_required");
    const SessionRow session = TRY(authenticate(ctx, *cookie, SessionKind::Web));
    return Reply::of(200, {{"accountId", session.account_id}, {"expiresAt", session.expires_at}});
}

}  // namespace

// ctx is held by reference and must outlive the routes. The POST routes here are not under
// "/auth/native/", so the server asks them for the CSRF header, sign-in included.
void add_web_auth_routes(RouteList& routes, ServiceContext& ctx) {
    routes.push_back({Method::Post, api("/auth/otp/request"), [&ctx](const auto& req) { return answer_code_request(ctx, req); }});
    routes.push_back({Method::Post, api("/auth/otp/verify"), [&ctx](const auto& req) { return verify_code(ctx, req); }});
    routes.push_back({Method::Post, api("/auth/password/login"), [&ctx](const auto& req) { return password_login(ctx, req); }});
    routes.push_back({Method::Post, api("/auth/logout"), [&ctx](const auto& req) { return logout(ctx, req); }});
    routes.push_back({Method::Get, api("/me"), [&ctx](const auto& req) { return me(ctx, req); }});
}

}  // namespace pw::service
