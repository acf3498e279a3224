#include "service/test_control.h"

#include <cctype>
#include <chrono>
#include <thread>

#include "cloud/identifiers.h"
#include "service/auth.h"
#include "service/browser_login.h"

namespace pw::service {
namespace {

constexpr std::size_t kLogEntries = 1000;
constexpr std::size_t kLoggedBodyBytes = 4096;
constexpr std::string_view kRedacted = "[redacted]";

std::string lower(std::string text) {
    for (auto& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool carries_secrets(std::string_view path) {
    return path.rfind("/auth", 0) == 0 || path.find("/auth/") != std::string_view::npos;
}

std::optional<std::int64_t> int_member(const Json& body, const char* key) {
    auto it = body.find(key);
    if (it == body.end() || !it->is_number_integer()) return std::nullopt;
    return it->get<std::int64_t>();
}

Result<Fault> parse_fault(const Json& body) {
    Fault f;
    f.path = text_member(body, "path").value_or("");
    if (f.path.empty() || f.path[0] != '/') return fail("invalid_request");
    f.method = text_member(body, "method");
    f.status = int(int_member(body, "status").value_or(0));
    f.code = text_member(body, "code").value_or("");
    if (body.contains("json")) f.json = body["json"];
    f.delay_ms = int(int_member(body, "delayMs").value_or(0));
    const std::string kind = text_member(body, "body").value_or("");
    if (kind == "empty") f.body = Fault::Body::Empty;
    if (kind == "oversized") f.body = Fault::Body::Oversized;
    f.oversized_bytes = std::size_t(int_member(body, "oversizedBytes").value_or(65537));
    f.redirect = text_member(body, "redirect").value_or("");
    f.drop = body.value("drop", false);
    f.times = int(int_member(body, "times").value_or(-1));
    const bool status_ok = f.status == 0 || (f.status >= 200 && f.status <= 599);
    if (!status_ok || (!f.code.empty() && !is_error_code(f.code)) || f.delay_ms < 0 || f.delay_ms > 120000 ||
        f.oversized_bytes > (64u << 20) || f.times == 0) {
        return fail("invalid_request");
    }
    return f;
}

void answer_fault(const Fault& f, HttpResponse& res) {
    if (f.drop) {
        res.drop = true;
        return;
    }
    res.status = f.status;
    if (!f.redirect.empty()) res.set_header("Location", f.redirect);
    switch (f.body) {
        case Fault::Body::Empty:
            // Content-Type set and no body.
            res.set_header("Content-Type", "application/json");
            return;
        case Fault::Body::Oversized: {
            std::string text = R"({"code":"oversized","padding":")";
            const std::size_t tail = 2;
            if (f.oversized_bytes > text.size() + tail) text.append(f.oversized_bytes - text.size() - tail, 'x');
            text += "\"}";
            res.set_content(text, "application/json");
            return;
        }
        case Fault::Body::Normal:
            break;
    }
    if (f.json) {
        res.set_content(to_json_text(*f.json), "application/json");
    } else {
        write_error(res, f.status, f.code.empty() ? "scripted_fault" : f.code);
    }
}

Json mail_entry(const MailMessage& m) {
    return {{"to", m.to}, {"purpose", m.purpose}, {"code", m.code}, {"sentAt", m.sent_at}};
}

Result<Reply> create_account_route(ServiceContext& ctx, const Json& body) {
    const auto email = normalize_email(text_member(body, "email").value_or(""));
    if (!email) return fail("invalid_email");
    const auto password = text_member(body, "password");
    if (password && !is_sign_in_password(*password)) return fail("invalid_password");
    std::optional<std::string_view> pw;
    if (password) pw = *password;
    const AccountRow row = TRY(create_account(ctx, *email, pw, text_member(body, "name").value_or("")));
    return Reply::of(201, {{"accountId", row.id}, {"email", row.email}});
}

Result<Reply> approve_route(ServiceContext& ctx, const Json& body) {
    const auto email = normalize_email(text_member(body, "email").value_or(""));
    if (!email) return fail("invalid_email");
    const auto account = TRY(ctx.store.account_by_email(*email));
    if (!account) return fail("not_found");
    const std::string location = TRY(approve_browser_login(ctx, text_member(body, "id").value_or(""), account->id));
    return Reply::of(200, {{"location", location}, {"code", location.substr(location.rfind('=') + 1)}});
}

Result<Reply> revoke_route(ServiceContext& ctx, const Json& body) {
    const std::string id = text_member(body, "sessionId").value_or("");
    const std::string code = text_member(body, "code").value_or("session_signed_out_remotely");
    if (!is_error_code(code)) return fail("invalid_request");
    if (!TRY(ctx.store.revoke_session(id, code))) return fail("session_not_found");
    return Reply::of(200, Json::object());
}

Result<Reply> quota_route(ServiceContext& ctx, const Json& body) {
    QuotaChange c{int_member(body, "quotaBytes"),     int_member(body, "usedBytes"),
                  int_member(body, "reservedBytes"),  int_member(body, "historyDays"),
                  int_member(body, "liveCanvasCount"), std::nullopt};
    if (body.contains("liveCanvasLimit")) c.live_canvas_limit = int_member(body, "liveCanvasLimit");
    if (!TRY(ctx.store.change_quota(text_member(body, "accountId").value_or(""), c))) return fail("not_found");
    return Reply::of(200, Json::object());
}

using BodyRoute = Result<Reply> (*)(ServiceContext&, const Json&);

}  // namespace

bool is_test_control_path(std::string_view path) { return path.rfind("/__test/", 0) == 0; }

std::optional<Fault> TestControl::take_fault(const HttpRequest& req) {
    std::lock_guard lock(mutex_);
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
        if (it->path != req.path || (it->method && *it->method != req.method)) continue;
        Fault fault = *it;
        if (it->times > 0 && --it->times == 0) faults_.erase(it);
        return fault;
    }
    return std::nullopt;
}

bool TestControl::apply_fault(const HttpRequest& req, HttpResponse& res) {
    const auto fault = take_fault(req);
    if (!fault) return false;
    if (fault->delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(fault->delay_ms));
    if (fault->status == 0 && !fault->drop) return false;
    answer_fault(*fault, res);
    return true;
}

void TestControl::log(const HttpRequest& req, const HttpResponse& res) {
    if (is_test_control_path(req.path)) return;
    Json headers = Json::object();
    for (const auto& [name, value] : req.headers) {
        const std::string key = lower(name);
        const bool secret = key == "authorization" || key == "cookie";
        headers[key] = secret ? std::string(kRedacted) : value;
    }
    std::string body = req.body_summary ? *req.body_summary : req.body.substr(0, kLoggedBodyBytes);
    if (carries_secrets(req.path) && !body.empty()) body = kRedacted;
    const auto query = req.target.find('?');
    Json entry = {{"method", req.method},
                  {"path", req.path},
                  {"query", query == std::string::npos ? Json(nullptr) : Json(req.target.substr(query + 1))},
                  {"headers", headers},
                  {"body", body},
                  {"status", res.status},
                  {"requestId", res.get_header_value("X-Request-Id")}};
    std::lock_guard lock(mutex_);
    log_.push_back(std::move(entry));
    if (log_.size() > kLogEntries) log_.pop_front();
}

void TestControl::clear() {
    counters_.codes = 0;
    counters_.passwords = 0;
    std::lock_guard lock(mutex_);
    faults_.clear();
    log_.clear();
}

void TestControl::add_routes(RouteList& routes, ServiceContext& ctx) {
    ctx.counters = &counters_;
    assets_.add_routes(routes, ctx);
    routes.push_back({Method::Get, "/__test/counters", [this](const HttpRequest&) -> Result<Reply> {
                          return Reply::of(200, {{"codesCompared", counters_.codes.load()},
                                                 {"passwordsCompared", counters_.passwords.load()}});
                      }});
    auto with_body = [&ctx](BodyRoute route) {
        return [&ctx, route](const HttpRequest& req) -> Result<Reply> {
            const Json body = TRY(json_object_body(req, EmptyBody::Allowed));
            return route(ctx, body);
        };
    };
    routes.push_back({Method::Get, "/__test/mailbox", [&ctx](const HttpRequest& req) -> Result<Reply> {
                          const auto email = normalize_email(req.get_param_value("email"));
                          if (!email) return fail("invalid_email");
                          Json messages = Json::array();
                          for (const auto& m : TRY(ctx.mailbox.messages_to(*email))) messages.push_back(mail_entry(m));
                          return Reply::of(200, {{"messages", messages}});
                      }});
    routes.push_back({Method::Post, "/__test/accounts", with_body(create_account_route)});
    routes.push_back({Method::Post, "/__test/browser/approve", with_body(approve_route)});
    routes.push_back({Method::Post, "/__test/sessions/revoke", with_body(revoke_route)});
    routes.push_back({Method::Post, "/__test/quota", with_body(quota_route)});
    routes.push_back({Method::Post, "/__test/device-limit", [&ctx](const HttpRequest& req) -> Result<Reply> {
                          const Json body = TRY(json_object_body(req));
                          const auto limit = int_member(body, "limit");
                          if (!limit || *limit < 1 || *limit > 1000) return fail("invalid_request");
                          ctx.device_limit.store(int(*limit));
                          return Reply::of(200, Json::object());
                      }});
    routes.push_back({Method::Post, "/__test/clock", [&ctx](const HttpRequest& req) -> Result<Reply> {
                          const Json body = TRY(json_object_body(req));
                          const auto offset = int_member(body, "offsetSeconds");
                          if (!offset) return fail("invalid_request");
                          ctx.clock.set_offset_seconds(*offset);
                          return Reply::of(200, {{"now", ctx.now()}});
                      }});
    routes.push_back({Method::Post, "/__test/faults", [this](const HttpRequest& req) -> Result<Reply> {
                          const Json body = TRY(json_object_body(req));
                          Fault fault = TRY(parse_fault(body));
                          std::lock_guard lock(mutex_);
                          faults_.push_back(std::move(fault));
                          return Reply::of(200, Json::object());
                      }});
    routes.push_back({Method::Delete, "/__test/faults", [this](const HttpRequest&) -> Result<Reply> {
                          std::lock_guard lock(mutex_);
                          faults_.clear();
                          return Reply::of(200, Json::object());
                      }});
    routes.push_back({Method::Get, "/__test/requests", [this](const HttpRequest&) -> Result<Reply> {
                          std::lock_guard lock(mutex_);
                          Json entries = Json::array();
                          for (const auto& entry : log_) entries.push_back(entry);
                          return Reply::of(200, {{"requests", entries}});
                      }});
    routes.push_back({Method::Delete, "/__test/requests", [this](const HttpRequest&) -> Result<Reply> {
                          std::lock_guard lock(mutex_);
                          log_.clear();
                          return Reply::of(200, Json::object());
                      }});
    routes.push_back({Method::Post, "/__test/reset", [this, &ctx](const HttpRequest&) -> Result<Reply> {
                          clear();
                          TRY(ctx.store.reset());
                          TRY(assets_.reset());
                          TRY(ctx.mailbox.clear());
                          ctx.clock.set_offset_seconds(0);
                          ctx.device_limit.store(kDefaultDeviceLimit);
                          return Reply::of(200, Json::object());
                      }});
}

}  // namespace pw::service
