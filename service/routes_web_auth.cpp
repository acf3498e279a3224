// Sign-in and status of the web edition: the same e-mail code and password
// rules as the desktop, with the session in a cookie instead of a bearer
// credential.

#include "core/secret.h"
#include "service/auth.h"
#include "service/routes.h"
#include "service/web_session.h"

namespace pw::service {
namespace {

Result<Reply> signed_in(ServiceContext& ctx, const httplib::Request& req, std::string_view account_id) {
    IssuedSession issued = TRY(issue_web_session(ctx, req, account_id));
    Reply reply = Reply::of(200, {{"accountId", issued.row.account_id}, {"expiresAt", issued.row.expires_at}});
    reply.headers.emplace_back("Set-Cookie", session_cookie(req, issued.credential, kSessionLifetime));
    zero_secret_text(issued.credential);
    return reply;
}

Result<Reply> request_code(ServiceContext& ctx, const httplib::Request& req) {
    const Json body = TRY(json_object_body(req));
    const auto email = normalize_email(text_member(body, "email").value_or(""));
    if (!email) return fail("invalid_email");
    const IssuedChallenge issued = TRY(issue_code(ctx, *email, CodePurpose::SignIn));
    return Reply::of(202, {{"challenge", issued.challenge}, {"expiresAt", issued.expires_at}});
}

Result<Reply> verify_code(ServiceContext& ctx, const httplib::Request& req) {
    const Json body = TRY(json_object_body(req));
    const auto challenge = text_member(body, "challenge");
    auto token = text_member(body, "token");
    if (!challenge || !token) return fail("invalid_code");
    auto redeemed = redeem_code(ctx, *challenge, *token, CodePurpose::SignIn);
    zero_secret_text(*token);
    if (!redeemed) return fail(redeemed.error());
    if (!redeemed->account_id) return fail("invalid_code");
    return signed_in(ctx, req, *redeemed->account_id);
}

Result<Reply> password_login(ServiceContext& ctx, const httplib::Request& req) {
    Json body = TRY(json_object_body(req));
    const auto email = normalize_email(text_member(body, "email").value_or(""));
    Secret password(text_member(body, "password").value_or(""));
    if (body.contains("password") && body["password"].is_string()) zero_secret_text(body["password"].get_ref<std::string&>());
    if (!email) return fail("invalid_email");
    if (!is_sign_in_password(password.view())) return fail("invalid_password");
    const AccountRow account = TRY(sign_in_with_password(ctx, *email, password.view()));
    return signed_in(ctx, req, account.id);
}

Result<Reply> logout(ServiceContext& ctx, const httplib::Request& req) {
    TRY(json_object_body(req, EmptyBody::Allowed));
    if (auto cookie = request_cookie(req, kSessionCookie)) {
        if (auto session = authenticate(ctx, *cookie, SessionKind::Web)) TRY(ctx.store.delete_session(session->id));
    }
    return Reply::of(200, Json::object()).with_header("Set-Cookie", cleared_session_cookie(req));
}

Result<Reply> me(ServiceContext& ctx, const httplib::Request& req) {
    const auto cookie = request_cookie(req, kSessionCookie);
    if (!cookie) return fail("session_required");
    const SessionRow session = TRY(authenticate(ctx, *cookie, SessionKind::Web));
    return Reply::of(200, {{"accountId", session.account_id}, {"expiresAt", session.expires_at}});
}

}  // namespace

void add_web_auth_routes(RouteList& routes, ServiceContext& ctx) {
    routes.push_back({Method::Post, api("/auth/otp/request"), [&ctx](const auto& req) { return request_code(ctx, req); }});
    routes.push_back({Method::Post, api("/auth/otp/verify"), [&ctx](const auto& req) { return verify_code(ctx, req); }});
    routes.push_back({Method::Post, api("/auth/password/login"), [&ctx](const auto& req) { return password_login(ctx, req); }});
    routes.push_back({Method::Post, api("/auth/logout"), [&ctx](const auto& req) { return logout(ctx, req); }});
    routes.push_back({Method::Get, api("/me"), [&ctx](const auto& req) { return me(ctx, req); }});
}

}  // namespace pw::service
