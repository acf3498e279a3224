// Sign-in, status and sign-out of the desktop program, under "/auth/native/".

#include "cloud/identifiers.h"
#include "core/secret.h"
#include "service/auth.h"
#include "service/browser_login.h"
#include "service/routes.h"

namespace pw::service {
namespace {

// A missing deviceId and one that is not a canonical UUID give the same error. Both sign-in
// handlers call this before they look at the code or password, so a request with a bad device id
// ends there.
Result<std::string> device_of(const Json& body) {
    auto device = text_member(body, "deviceId");
    if (!device || !is_canonical_uuid(*device)) return fail("invalid_device");
    return std::move(*device);
}

// Common end of the code and password sign-ins. It does no checking of its own: the caller must
// already have proved that the account is the visitor's. The session is issued as a Desktop one
// for the given device, and the credential goes back in the body, where the web edition uses a
// cookie.
Result<Reply> credential_for(ServiceContext& ctx, std::string_view account_id, const std::string& device) {
    const IssuedSession issued = TRY(issue_session(ctx, account_id, SessionKind::Desktop, device, std::nullopt));
    return Reply::of(200, credential_response(issued));
}

Result<Reply> verify_code(ServiceContext& ctx, const HttpRequest& req) {
    const Json body = TRY(json_object_body(req));
    const std::string device = TRY(device_of(body));
    // TRY returns the error at once, so credential_for runs only with an account the code has
    // proved.
    const std::string account = TRY(account_from_code(ctx, body, req.remote_addr));
    return credential_for(ctx, account, device);
}

Result<Reply> password_login(ServiceContext& ctx, const HttpRequest& req) {
    Json body = TRY(json_object_body(req));
    const std::string device = TRY(device_of(body));
    const std::string account = TRY(account_from_password(ctx, body, req.remote_addr));
    return credential_for(ctx, account, device);
}

}  // namespace

// The lambdas hold ctx by reference, so it must outlive the route list. Patterns are matched in
// the order they were added.
void add_native_auth_routes(RouteList& routes, ServiceContext& ctx) {
    routes.push_back({Method::Post, api("/auth/native/otp/request"),
                      [&ctx](const HttpRequest& req) { return answer_code_request(ctx, req); }});
    routes.push_back({Method::Post, api("/auth/native/otp/verify"),
                      [&ctx](const HttpRequest& req) { return verify_code(ctx, req); }});
    routes.push_back({Method::Post, api("/auth/native/password/login"),
                      [&ctx](const HttpRequest& req) { return password_login(ctx, req); }});
    routes.push_back({Method::Post, api("/auth/native/browser/start"), [&ctx](const HttpRequest& req) -> Result<Reply> {
                          const Json body = TRY(json_object_body(req));
                          return Reply::of(201, TRY(start_browser_login(ctx, body)));
                      }});
    routes.push_back({Method::Post, api("/auth/native/browser/exchange"),
                      [&ctx](const HttpRequest& req) -> Result<Reply> {
                          Json body = TRY(json_object_body(req));
                          // This path does not go through device_of or credential_for: the session
                          // comes ready from exchange_browser_login, and only the form of the
                          // answer is shared with the other sign-ins.
                          const IssuedSession issued = TRY(exchange_browser_login(ctx, body));
                          return Reply::of(200, credential_response(issued));
                      }});
    routes.push_back({Method::Get, api("/auth/native/me"), [&ctx](const HttpRequest& req) -> Result<Reply> {
                          const SessionRow session = TRY(authenticate_bearer(ctx, req));
                          // Both values come from the session row, and the credential itself is
                          // not repeated in the answer.
                          return Reply::of(200, {{"accountId", session.account_id}, {"expiresAt", session.expires_at}});
                      }});
    routes.push_back({Method::Post, api("/auth/native/logout"), [&ctx](const HttpRequest& req) -> Result<Reply> {
                          // The bearer credential picks the session to delete, so a client ends
                          // the one it presents and no other of the account. A credential that
                          // fails here gives an error, unlike the web edition's sign-out, which
                          // answers 200.
                          const SessionRow session = TRY(authenticate_bearer(ctx, req));
                          TRY(ctx.store.delete_session(session.id));
                          return Reply::of(200, Json::object());
                      }});
}

}  // namespace pw::service
