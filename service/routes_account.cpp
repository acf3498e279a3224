// Profile, welcome, quota, the account's sessions, and feedback. The account
// routes take either session: a desktop bearer credential or the web cookie.

#include "cloud/identifiers.h"
#include "service/auth.h"
#include "service/routes.h"

namespace pw::service {
namespace {

// Tighter than the route's own 1 MiB body limit, and compared with the raw body before it is
// parsed.
constexpr std::size_t kFeedbackMaxBytes = 8192;
constexpr int kSessionListLimit = 50;

// A session whose account row is gone is answered like a bad credential, not as a missing
// resource.
Result<AccountRow> account_of(ServiceContext& ctx, const SessionRow& session) {
    auto account = TRY(ctx.store.account_by_id(session.account_id));
    if (!account) return fail("invalid_session_credential");
    return std::move(*account);
}

Json profile_answer(const AccountRow& account) {
    Json profile = {{"name", account.name}, {"jobTitle", account.job_title}};
    // The key is left out when there is no welcome canvas, unlike the quota answer, which sends
    // null for a missing limit.
    if (account.welcome_canvas_id) profile["welcomeCanvasId"] = *account.welcome_canvas_id;
    return {{"profile", profile}};
}

Json quota_answer(const AccountRow& a) {
    return {{"usedBytes", a.used_bytes},
            {"reservedBytes", a.reserved_bytes},
            {"quotaBytes", a.quota_bytes},
            {"historyDays", a.history_days},
            {"liveCanvasLimit", a.live_canvas_limit ? Json(*a.live_canvas_limit) : Json(nullptr)},
            {"liveCanvasCount", a.live_canvas_count},
            {"accountEmail", a.email}};
}

// current_id is the session that made the request, so the client can tell its own row from the
// others.
Json session_entry(const SessionRow& s, std::string_view current_id) {
    return {{"id", s.id},
            {"kind", s.kind == SessionKind::Web ? "web" : "desktop"},
            // Desktop sessions come from the Linux program, which no platform value names.
            {"platform", s.platform ? Json(*s.platform) : Json(nullptr)},
            {"signedInAt", s.signed_in_at},
            {"lastUsedAt", s.last_used_at},
            {"current", s.id == current_id}};
}

Result<Reply> list_sessions(ServiceContext& ctx, const HttpRequest& req) {
    const SessionRow session = TRY(authenticate_request(ctx, req));
    Json rows = Json::array();
    for (const auto& s : TRY(ctx.store.active_sessions(session.account_id, ctx.now(), kSessionListLimit))) {
        rows.push_back(session_entry(s, session.id));
    }
    return Reply::of(200, {{"sessions", rows}});
}

Result<Reply> revoke_session(ServiceContext& ctx, const HttpRequest& req) {
    // The body is checked before the session, so a malformed body is reported even to a caller who
    // is not signed in.
    TRY(json_object_body(req, EmptyBody::Allowed));
    const SessionRow session = TRY(authenticate_request(ctx, req));
    const std::string id = req.matches[1];
    // An error here ends the request, so "revoked" is answered only after the sign-out succeeded.
    TRY(sign_out_account_session(ctx, session, id));
    return Reply::of(200, {{"id", id}, {"revoked", true}});
}

// An absent key passes, but a present one must be a string, so an explicit null is refused. The
// limit counts code points, so 64 of them may take up to 256 bytes in UTF-8.
bool is_short_text(const Json& object, std::string_view key, std::size_t max_code_points) {
    auto it = object.find(std::string(key));
    if (it == object.end()) return true;
    return it->is_string() && code_point_count(it->get_ref<const std::string&>()) <= max_code_points;
}

// Returns a view into the caller's text, which must outlive it. Text made only of blanks becomes
// empty.
std::string_view trimmed(std::string_view text) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

Result<void> check_feedback(const Json& body) {
    const auto message = text_member(body, "message");
    if (!message) return fail("feedback_invalid");
    // Trimming matters only for the count: "  hi " counts as 2 and a message of blanks as 0, which
    // is refused. The stored body keeps its blanks.
    const std::size_t length = code_point_count(trimmed(*message));
    if (length < 1 || length > 2000) return fail("feedback_invalid");
    if (body.contains("contactEmail")) {
        const auto email = text_member(body, "contactEmail");
        // The length here is in bytes, and an '@' anywhere is enough; the address is not parsed
        // further.
        if (!email || email->size() > 254 || email->find('@') == std::string::npos) return fail("feedback_invalid");
    }
    for (const char* key : {"appVersion", "platform", "language"}) {
        if (!is_short_text(body, key, 64)) return fail("feedback_invalid");
    }
    return {};
}

// Feedback is taken signed in when the request carries a usable session and
// anonymously otherwise; a stale credential does not stop it. The desktop's
// route reads the bearer credential only: a cookie there comes with no CSRF
// header and may have been sent by another site.
enum class FeedbackSender { Desktop, Web };

Result<Reply> take_feedback(ServiceContext& ctx, const HttpRequest& req, FeedbackSender from) {
    if (req.body.size() > kFeedbackMaxBytes) return fail("payload_too_large");
    const Json body = TRY(json_object_body(req));
    TRY(check_feedback(body));
    std::optional<std::string> account;
    // A failed sign-in is not passed on with TRY; it only leaves `account` empty.
    auto session = from == FeedbackSender::Desktop ? authenticate_bearer(ctx, req) : authenticate_request(ctx, req);
    if (session) account = session->account_id;
    // The hourly limit is counted per account when signed in and per remote address otherwise. The
    // "address:" prefix marks the second kind.
    const std::string sender = account.value_or("address:" + req.remote_addr);
    const std::int64_t now = ctx.now();
    // Counts the rows of the last 3600 seconds before this one is inserted, hence >=. Refused
    // messages are never inserted, so they do not use up the limit.
    if (TRY(ctx.store.feedback_count_since(sender, now - 3600)) >= kFeedbackPerHour) {
        return fail("feedback_rate_limited");
    }
    const std::string id = random_uuid_v4(ctx.random);
    // Stores the whole parsed object, including members that check_feedback does not look at.
    TRY(ctx.store.insert_feedback({id, account, sender, to_json_text(body), now}));
    return Reply::of(201, {{"id", id}});
}

}  // namespace

// The handlers hold ctx by reference, so it must outlive the route list and every copy of it.
void add_account_routes(RouteList& routes, ServiceContext& ctx) {
    routes.push_back({Method::Get, api("/account/profile"), [&ctx](const auto& req) -> Result<Reply> {
                          const SessionRow session = TRY(authenticate_request(ctx, req));
                          return Reply::of(200, profile_answer(TRY(account_of(ctx, session))));
                      }});
    routes.push_back({Method::Post, api("/account/welcome/complete"), [&ctx](const auto& req) -> Result<Reply> {
                          TRY(json_object_body(req, EmptyBody::Allowed));
                          const SessionRow session = TRY(authenticate_request(ctx, req));
                          TRY(ctx.store.complete_welcome(session.account_id));
                          // The account is read after the update, so the answer shows the state
                          // that the update left.
                          return Reply::of(200, profile_answer(TRY(account_of(ctx, session))));
                      }});
    routes.push_back({Method::Get, api("/quota"), [&ctx](const auto& req) -> Result<Reply> {
                          const SessionRow session = TRY(authenticate_request(ctx, req));
                          // Must run before account_of reads the counters, or bytes reserved by
                          // expired uploads would still be counted.
                          TRY(release_expired_uploads(ctx, session.account_id));
                          return Reply::of(200, quota_answer(TRY(account_of(ctx, session))));
                      }});
    routes.push_back({Method::Get, api("/account/sessions"), [&ctx](const auto& req) { return list_sessions(ctx, req); }});
    // The group takes one path segment, which revoke_session reads as matches[1].
    routes.push_back({Method::Post, api("/account/sessions/([^/]+)/revoke"),
                      [&ctx](const auto& req) { return revoke_session(ctx, req); }});
    routes.push_back({Method::Post, api("/native/feedback"),
                      [&ctx](const auto& req) { return take_feedback(ctx, req, FeedbackSender::Desktop); }});
    routes.push_back({Method::Post, api("/feedback"),
                      [&ctx](const auto& req) { return take_feedback(ctx, req, FeedbackSender::Web); }});
}

}  // namespace pw::service
