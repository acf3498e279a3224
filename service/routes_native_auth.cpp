// Sign-in, status and sign-out of the desktop program, under "/auth/native/".

#include "cloud/identifiers.h"
#include "core/secret.h"
#include "service/auth.h"
#include "service/browser_login.h"
#include "service/routes.h"

namespace pw::service {
namespace {

Result<std::string> device_of(const Json& body) {
    auto device = text_member(body, "deviceId");
    if (!device || !is_canonical_uuid(*device)) return fail("invalid_device");
    return std::move(*device);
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
    const std::string device = TRY(device_of(body));
    const auto challenge = text_member(body, "challenge");
    auto token = text_member(body, "token");
    if (!challenge || !token) return fail("invalid_code");
    auto redeemed = redeem_code(ctx, *challenge, *token, CodePurpose::SignIn);
    zero_secret_text(*token);
    if (!redeemed) return fail(redeemed.error());
    if (!redeemed->account_id) return fail("invalid_code");
    const IssuedSession issued = TRY(issue_session(ctx, *redeemed->account_id, SessionKind::Desktop, device, std::nullopt));
    return Reply::of(200, credential_response(issued));
}

Result<Reply> password_login(ServiceContext& ctx, const httplib::Request& req) {
    Json body = TRY(json_object_body(req));
    const std::string device = TRY(device_of(body));
    const auto email = normalize_email(text_member(body, "email").value_or(""));
    Secret password(text_member(body, "password").value_or(""));
    if (body.contains("password") && body["password"].is_string()) zero_secret_text(body["password"].get_ref<std::string&>());
    if (!email) return fail("invalid_email");
    if (!is_sign_in_password(password.view())) return fail("invalid_password");
    const AccountRow account = TRY(sign_in_with_password(ctx, *email, password.view()));
    const IssuedSession issued = TRY(issue_session(ctx, account.id, SessionKind::Desktop, device, std::nullopt));
    return Reply::of(200, credential_response(issued));
}

Result<SessionRow> bearer_session(ServiceContext& ctx, const httplib::Request& req) {
    if (!req.has_header("Authorization")) return fail("session_required");
    return authenticate_request(ctx, req);
}

}  // namespace

void add_native_auth_routes(RouteList& routes, ServiceContext& ctx) {
    routes.push_back({Method::Post, api("/auth/native/otp/request"),
                      [&ctx](const httplib::Request& req) { return request_code(ctx, req); }});
    routes.push_back({Method::Post, api("/auth/native/otp/verify"),
                      [&ctx](const httplib::Request& req) { return verify_code(ctx, req); }});
    routes.push_back({Method::Post, api("/auth/native/password/login"),
                      [&ctx](const httplib::Request& req) { return password_login(ctx, req); }});
    routes.push_back({Method::Post, api("/auth/native/browser/start"), [&ctx](const httplib::Request& req) -> Result<Reply> {
                          const Json body = TRY(json_object_body(req));
                          return Reply::of(201, TRY(start_browser_login(ctx, body)));
                      }});
    routes.push_back({Method::Post, api("/auth/native/browser/exchange"),
                      [&ctx](const httplib::Request& req) -> Result<Reply> {
                          Json body = TRY(json_object_body(req));
                          const IssuedSession issued = TRY(exchange_browser_login(ctx, body));
                          return Reply::of(200, credential_response(issued));
                      }});
    routes.push_back({Method::Get, api("/auth/native/me"), [&ctx](const httplib::Request& req) -> Result<Reply> {
                          const SessionRow session = TRY(bearer_session(ctx, req));
                          return Reply::of(200, {{"accountId", session.account_id}, {"expiresAt", session.expires_at}});
                      }});
    routes.push_back({Method::Post, api("/auth/native/logout"), [&ctx](const httplib::Request& req) -> Result<Reply> {
                          const SessionRow session = TRY(bearer_session(ctx, req));
                          TRY(ctx.store.delete_session(session.id));
                          return Reply::of(200, Json::object());
                      }});
}

}  // namespace pw::service
