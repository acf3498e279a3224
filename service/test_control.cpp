/*
 * Serves the /__test/ routes and scripts faults onto the service's other requests. A posted fault
 * is parsed and queued; apply_fault takes the first match of the Before phase and
 * apply_after_fault the first of the After phase, and either may sleep, park the request until a
 * release comes, or write an answer through answer_fault. Request threads share the faults, holds
 * and log under mutex_, which is not held while a request sleeps or waits. add_routes ties the
 * routes to this object, the service context and the records by reference, so all three must
 * outlive the routes.
 */
#include "service/test_control.h"

#include <cctype>
#include <chrono>
#include <thread>

#include "cloud/identifiers.h"
#include "service/asset_records.h"
#include "service/asset_test_control.h"
#include "service/auth.h"
#include "service/browser_login.h"
#include "service/cloud_records.h"

namespace pw::service {
namespace {

// log() drops the oldest entry once this many are kept: the 1001st push removes the first.
constexpr std::size_t kLogEntries = 1000;
// The cut applies to a raw request body; a body_summary is logged at its full length.
constexpr std::size_t kLoggedBodyBytes = 4096;
constexpr std::string_view kRedacted = "[redacted]";

std::string lower(std::string text) {
    // The cast matters: std::tolower is undefined for a negative value, which a plain char above
    // 0x7F can be.
    for (auto& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool carries_secrets(std::string_view path) {
    // The first test is a prefix test and the second finds the segment deeper in the path, so both
    // "/auth/x" and "/v1/auth/x" count.
    return path.rfind("/auth", 0) == 0 || path.find("/auth/") != std::string_view::npos;
}

// A member of the wrong type reads the same as a missing one, so a string or a fraction falls back
// to whatever default the caller gives. Callers that must refuse it choose a default outside the
// valid range or test for none.
std::optional<std::int64_t> int_member(const Json& body, const char* key) {
    auto it = body.find(key);
    if (it == body.end() || !it->is_number_integer()) return std::nullopt;
    return it->get<std::int64_t>();
}

// A held request left unreleased goes on by itself after this long, so a
// failed test leaves no worker waiting.
constexpr auto kLongestHold = std::chrono::seconds(120);

// "*" stands for one whole segment.
bool path_matches(std::string_view pattern, std::string_view path) {
    while (true) {
        const auto pattern_end = pattern.find('/');
        const auto path_end = path.find('/');
        const std::string_view segment = pattern.substr(0, pattern_end);
        const std::string_view actual = path.substr(0, path_end);
        if (segment == "*" ? actual.empty() : segment != actual) return false;
        if (pattern_end == std::string_view::npos || path_end == std::string_view::npos) {
            return pattern_end == path_end;
        }
        pattern.remove_prefix(pattern_end + 1);
        path.remove_prefix(path_end + 1);
    }
}

bool is_header_name(std::string_view name) {
    // An empty name or one over 64 characters is refused; the loop then admits letters, digits and
    // hyphens, which keeps out the colon and space that would break a header line.
    if (name.empty() || name.size() > 64) return false;
    for (char c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return false;
    }
    return true;
}

bool is_header_value(std::string_view value) {
    for (char c : value) {
        // Control characters are refused, tab included, because a CR or LF would end the header
        // line early. The cast keeps bytes from 0x80 up acceptable where char is signed; without
        // it they would compare as negative and fail. An empty value passes.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
    }
    return value.size() <= 4096;
}

// Reads f.phase, so parse_fault has to set the phase before calling this. On failure f may already
// hold some of the edits; the caller discards it.
Result<void> parse_header_edits(const Json& body, Fault& f) {
    if (body.contains("dropHeaders")) {
        if (!body["dropHeaders"].is_array()) return fail("invalid_request");
        for (const auto& name : body["dropHeaders"]) {
            if (!name.is_string() || !is_header_name(name.get<std::string>())) return fail("invalid_request");
            f.drop_headers.push_back(name.get<std::string>());
        }
    }
    if (body.contains("headers")) {
        if (!body["headers"].is_object()) return fail("invalid_request");
        for (const auto& [name, value] : body["headers"].items()) {
            if (!value.is_string() || !is_header_name(name) || !is_header_value(value.get<std::string>())) {
                return fail("invalid_request");
            }
            f.headers.emplace_back(name, value.get<std::string>());
        }
    }
    // Edits need an answer from the route to work on, hence After alone. An empty list or object
    // counts as no edit and passes with either phase.
    const bool edits = !f.drop_headers.empty() || !f.headers.empty();
    if (edits && f.phase != Fault::Phase::After) return fail("invalid_request");
    return {};
}

bool same_header_name(std::string_view a, std::string_view b) {
    // Equal sizes let the loop index both names with the same i.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

void edit_headers(const Fault& f, HttpResponse& res) {
    // Drops go first, so a name given in both lists ends up present with its new value; the other
    // order would remove it again.
    for (const auto& name : f.drop_headers) {
        std::erase_if(res.headers, [&](const auto& header) { return same_header_name(header.first, name); });
    }
    for (const auto& [name, value] : f.headers) res.set_header(name, value);
}

// Turns a posted body into a Fault or refuses it with invalid_request. Missing members take
// defaults that mean "do nothing special": phase before, status 0 for the route's own answer,
// times -1 for no limit.
Result<Fault> parse_fault(const Json& body) {
    Fault f;
    f.path = text_member(body, "path").value_or("");
    if (f.path.empty() || f.path[0] != '/') return fail("invalid_request");
    const std::string phase = text_member(body, "phase").value_or("before");
    if (phase != "before" && phase != "after") return fail("invalid_request");
    f.phase = phase == "after" ? Fault::Phase::After : Fault::Phase::Before;
    f.hold = body.value("hold", false);
    // Comes after the phase is set, since header edits are checked against it.
    TRY(parse_header_edits(body, f));
    f.method = text_member(body, "method");
    f.status = int(int_member(body, "status").value_or(0));
    f.code = text_member(body, "code").value_or("");
    if (body.contains("json")) f.json = body["json"];
    f.delay_ms = int(int_member(body, "delayMs").value_or(0));
    // An unknown kind is not refused: the body stays Normal.
    const std::string kind = text_member(body, "body").value_or("");
    if (kind == "empty") f.body = Fault::Body::Empty;
    if (kind == "oversized") f.body = Fault::Body::Oversized;
    // A negative count wraps to a huge std::size_t here and is then refused by the upper bound
    // below.
    f.oversized_bytes = std::size_t(int_member(body, "oversizedBytes").value_or(65537));
    f.redirect = text_member(body, "redirect").value_or("");
    f.drop = body.value("drop", false);
    f.times = int(int_member(body, "times").value_or(-1));
    // Status 0 is allowed because it leaves the answer to the route. times 0 is refused:
    // take_fault counts down from positive values alone, so a stored 0 would never run out. The
    // delay may be at most 120000 ms and the oversized body at most 64u << 20, that is 67108864
    // bytes.
    const bool status_ok = f.status == 0 || (f.status >= 200 && f.status <= 599);
    if (!status_ok || (!f.code.empty() && !is_error_code(f.code)) || f.delay_ms < 0 || f.delay_ms > 120000 ||
        f.oversized_bytes > (64u << 20) || f.times == 0) {
        return fail("invalid_request");
    }
    return f;
}

// Shared by scripted faults and releases. A drop wins over everything else and leaves status and
// body as they were; otherwise the body kind is looked at before json, so json and code count for
// a Normal body alone.
void answer_fault(const Fault& f, HttpResponse& res) {
    if (f.drop) {
        res.drop = true;
        return;
    }
    res.status = f.status;
    // Set ahead of the switch so that a redirect can go with each kind of body.
    if (!f.redirect.empty()) res.set_header("Location", f.redirect);
    switch (f.body) {
        case Fault::Body::Empty:
            // Content-Type set and no body.
            res.set_header("Content-Type", "application/json");
            return;
        case Fault::Body::Oversized: {
            std::string text = R"({"code":"oversized","padding":")";
            const std::size_t tail = 2;
            // The opening text is 31 bytes and the closing quote and brace are 2, so for 65537
            // bytes the padding is 65504 and the total comes out exact. The comparison keeps the
            // unsigned subtraction from wrapping; a request for 33 bytes or fewer gets the 33-byte
            // frame without padding.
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
        // A fault with neither json nor code still needs an error code, hence the fallback.
        write_error(res, f.status, f.code.empty() ? "scripted_fault" : f.code);
    }
}

// A missing action means continue, while an unknown one is refused, so a misspelt action cannot
// quietly let the request go on.
Result<TestControl::Release> parse_release(const Json& body) {
    TestControl::Release release;
    const std::string action = text_member(body, "action").value_or("continue");
    if (action == "drop") release.action = TestControl::Release::Action::Drop;
    else if (action == "status") release.action = TestControl::Release::Action::Status;
    else if (action != "continue") return fail("invalid_request");
    release.status = int(int_member(body, "status").value_or(0));
    release.code = text_member(body, "code").value_or("");
    if (body.contains("json")) release.json = body["json"];
    // The status range matters for the "status" action alone, and its default of 0 fails there,
    // which makes the member required. With continue or drop a status is read but not checked. A
    // code that is given is checked for each action.
    const bool status_needed = release.action == TestControl::Release::Action::Status;
    if ((status_needed && (release.status < 200 || release.status > 599)) ||
        (!release.code.empty() && !is_error_code(release.code))) {
        return fail("invalid_request");
    }
    return release;
}

// The release's answer; false when the route's own answer stands.
bool answer_release(const TestControl::Release& release, HttpResponse& res) {
    using Action = TestControl::Release::Action;
    if (release.action == Action::Continue) return false;
    // Reuses answer_fault by copying the release into a Fault. The fields not copied keep their
    // defaults, so the body kind is Normal and there is no redirect.
    Fault f;
    f.drop = release.action == Action::Drop;
    f.status = release.status;
    f.code = release.code;
    f.json = release.json;
    answer_fault(f, res);
    return true;
}

Result<std::string> account_param(const HttpRequest& req) {
    const std::string account = req.get_param_value("accountId");
    if (!check_account_id(account)) return fail("invalid_request");
    return account;
}

Result<CollaborationRow> read_collaboration(const Json& entry) {
    // Filled by position, so the order here must follow the order of the members in
    // CollaborationRow. The default of -1 lets the check below refuse a missing time together with
    // a negative one, while 0 stays valid.
    CollaborationRow row{text_member(entry, "token").value_or(""), text_member(entry, "canvasId").value_or(""),
                         text_member(entry, "name").value_or(""), text_member(entry, "ownerName").value_or(""),
                         int_member(entry, "updatedAt").value_or(-1), int_member(entry, "firstEditedAt").value_or(-1)};
    if (!is_base64url_token(row.token) || !is_canonical_uuid(row.canvas_id) || row.updated_at < 0 ||
        row.first_edited_at < 0) {
        return fail("invalid_request");
    }
    return row;
}

Result<Reply> seed_collaborations_route(CloudRecords& records, const Json& body) {
    const std::string account = text_member(body, "accountId").value_or("");
    if (!check_account_id(account) || !body.contains("canvases") || !body["canvases"].is_array()) {
        return fail("invalid_request");
    }
    std::vector<CollaborationRow> rows;
    // All entries are read before the records are touched, so one bad entry refuses the whole
    // request with nothing seeded.
    for (const auto& entry : body["canvases"]) rows.push_back(TRY(read_collaboration(entry)));
    TRY(records.seed_collaborations(account, rows));
    return Reply::of(200, Json::object());
}

Result<Reply> remove_canvas_route(CloudRecords& records, const Json& body) {
    const std::string account = text_member(body, "accountId").value_or("");
    const std::string canvas = text_member(body, "canvasId").value_or("");
    // A false result is answered not_found, while a failed call keeps its own error.
    if (!TRY(records.remove_canvas(account, canvas))) return fail("not_found");
    return Reply::of(200, Json::object());
}

// What the account's records say, and whether they agree with each other,
// with the part files and with the account's counters.
Result<Reply> audit_route(ServiceContext& ctx, CloudRecords& records, const HttpRequest& req) {
    const std::string account_id = TRY(account_param(req));
    if (!TRY(ctx.store.account_by_id(account_id))) return fail("not_found");
    // The canvas audit has to run first: the asset audit takes the manifest bytes it counted.
    const CanvasAudit canvases = TRY(records.audit(account_id));
    Json report = TRY(audit_assets(ctx, account_id, canvases.head_manifest_bytes));
    // A reference into the report, so canvas problems join the asset problems in one array.
    // "clean" is worked out after the merge and is true when neither audit found a problem.
    Json& problems = report["problems"];
    for (const auto& p : canvases.problems) problems.push_back(p);
    Json revisions = Json::array();
    for (const auto& r : canvases.revisions) {
        revisions.push_back({{"canvasId", r.canvas_id},
                             {"revision", r.revision},
                             {"mutationId", r.mutation_id},
                             {"manifestBytes", r.manifest_bytes},
                             {"head", r.head},
                             {"fingerprint", r.fingerprint}});
    }
    report["revisions"] = revisions;
    report["clean"] = problems.empty();
    return Reply::of(200, report);
}

Json mail_entry(const MailMessage& m) {
    return {{"to", m.to}, {"purpose", m.purpose}, {"code", m.code}, {"sentAt", m.sent_at}};
}

Result<Reply> create_account_route(ServiceContext& ctx, const Json& body) {
    const auto email = normalize_email(text_member(body, "email").value_or(""));
    if (!email) return fail("invalid_email");
    const auto password = text_member(body, "password");
    if (password && !is_sign_in_password(*password)) return fail("invalid_password");
    // An absent password goes on as none, not as an empty one. The view points into password,
    // which therefore has to stay alive through create_account.
    std::optional<std::string_view> pw;
    if (password) pw = *password;
    const AccountRow row = TRY(create_account(ctx, *email, pw, text_member(body, "name").value_or("")));
    // Most tests want an account that is past its welcome; those of the welcome canvas ask for it.
    const auto welcome = body.find("welcome");
    // Nothing but a JSON true keeps the welcome; a 1 or the string "true" still completes it.
    const bool keeps_welcome = welcome != body.end() && welcome->is_boolean() && welcome->get<bool>();
    if (!keeps_welcome) TRY(ctx.store.complete_welcome(row.id));
    return Reply::of(201, {{"accountId", row.id}, {"email", row.email}});
}

Result<Reply> approve_route(ServiceContext& ctx, const Json& body) {
    const auto email = normalize_email(text_member(body, "email").value_or(""));
    if (!email) return fail("invalid_email");
    const auto account = TRY(ctx.store.account_by_email(*email));
    if (!account) return fail("not_found");
    const std::string location = TRY(approve_browser_login(ctx, text_member(body, "id").value_or(""), account->id));
    // The code is what follows the last "=" of the location: one ending in "code=abc" gives "abc".
    // That parameter therefore has to come last. Without any "=", npos + 1 wraps to 0 and the
    // whole location is returned.
    return Reply::of(200, {{"location", location}, {"code", location.substr(location.rfind('=') + 1)}});
}

Result<Reply> revoke_route(ServiceContext& ctx, const Json& body) {
    const std::string id = text_member(body, "sessionId").value_or("");
    const std::string code = text_member(body, "code").value_or("session_signed_out_remotely");
    // The caller chooses the code kept with the revoked session, so its form is checked before the
    // store sees it.
    if (!is_error_code(code)) return fail("invalid_request");
    if (!TRY(ctx.store.revoke_session(id, code))) return fail("session_not_found");
    return Reply::of(200, Json::object());
}

Result<Reply> quota_route(ServiceContext& ctx, const Json& body) {
    // Members that are missing or not integers are passed on as none. The order follows
    // QuotaChange by position.
    QuotaChange c{int_member(body, "quotaBytes"),     int_member(body, "usedBytes"),
                  int_member(body, "reservedBytes"),  int_member(body, "historyDays"),
                  int_member(body, "liveCanvasCount"), std::nullopt};
    // Assigned when the key is present, even if its value is null, in which case int_member's
    // empty result is assigned.
    if (body.contains("liveCanvasLimit")) c.live_canvas_limit = int_member(body, "liveCanvasLimit");
    if (!TRY(ctx.store.change_quota(text_member(body, "accountId").value_or(""), c))) return fail("not_found");
    return Reply::of(200, Json::object());
}

using BodyRoute = Result<Reply> (*)(ServiceContext&, const Json&);

}  // namespace

// The trailing slash is part of the test, so "/__test" alone does not count. log() uses this to
// keep the test's own calls out of the request log.
bool is_test_control_path(std::string_view path) { return path.rfind("/__test/", 0) == 0; }

// Faults are tried in the order they were posted and the first match wins, so at most one applies
// per request and phase. Returns a copy, because the lock ends here and the caller may sleep or
// wait long after the entry is gone.
std::optional<Fault> TestControl::take_fault(const HttpRequest& req, Fault::Phase phase) {
    std::lock_guard lock(mutex_);
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
        if (it->phase != phase || !path_matches(it->path, req.path) || (it->method && *it->method != req.method)) {
            continue;
        }
        Fault fault = *it;
        // Copied above before the count changes or the entry is erased. With times 2 the first
        // match leaves 1 and the second reaches 0 and erases it; -1 skips the countdown and stays
        // until cleared.
        if (it->times > 0 && --it->times == 0) faults_.erase(it);
        return fault;
    }
    return std::nullopt;
}

TestControl::Release TestControl::wait_for_release(const HttpRequest& req, Fault::Phase phase) {
    std::unique_lock lock(mutex_);
    // Ids keep rising, even across a reset, so a late release cannot hit a newer hold by reusing
    // an old id.
    const int id = next_hold_++;
    holds_[id] = Hold{req.method, req.path, phase, std::nullopt};
    // wait_for gives up the mutex while waiting, which lets release_hold and clear get in.
    // notify_all wakes every held request, so the predicate checks whether this one's own hold was
    // released and otherwise goes back to waiting.
    released_.wait_for(lock, kLongestHold, [&] {
        const auto it = holds_.find(id);
        return it == holds_.end() || it->second.release.has_value();
    });
    Release release;
    // After a timeout the entry is still here without a release, and the default Release means
    // continue. The waiting request removes its own entry; release_hold and clear merely mark it.
    if (const auto it = holds_.find(id); it != holds_.end()) {
        release = it->second.release.value_or(Release{});
        holds_.erase(it);
    }
    return release;
}

bool TestControl::apply_fault(const HttpRequest& req, HttpResponse& res) {
    const auto fault = take_fault(req, Fault::Phase::Before);
    if (!fault) return false;
    // take_fault has already let go of the mutex, so a long delay does not block other requests or
    // the control routes.
    if (fault->delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(fault->delay_ms));
    // A hold is answered by its release; the fault's own status, code and json are not used.
    if (fault->hold) return answer_release(wait_for_release(req, Fault::Phase::Before), res);
    // A fault that only delays ends here and the route runs. It still used up one of its times
    // when it was taken.
    if (fault->status == 0 && !fault->drop) return false;
    answer_fault(*fault, res);
    return true;
}

void TestControl::apply_after_fault(const HttpRequest& req, HttpResponse& res) {
    const auto fault = take_fault(req, Fault::Phase::After);
    if (!fault) return;
    if (fault->delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(fault->delay_ms));
    if (fault->hold) {
        // The result is not needed: when the release says continue, the route's answer is already
        // in res.
        answer_release(wait_for_release(req, Fault::Phase::After), res);
        return;
    }
    if (fault->status != 0 || fault->drop) {
        // The answer is replaced whole, its headers with it but for the
        // request id.
        const std::string request_id = res.get_header_value("X-Request-Id");
        res.headers.clear();
        res.set_header("X-Request-Id", request_id);
        answer_fault(*fault, res);
    }
    // Runs with status 0 as well, so a fault made of header edits alone keeps the route's status
    // and body. After a replaced answer the edits work on the new headers.
    edit_headers(*fault, res);
}

Json TestControl::list_holds() {
    std::lock_guard lock(mutex_);
    Json holds = Json::array();
    for (const auto& [id, hold] : holds_) {
        // Already released, but its request has not woken up yet to remove the entry; listing it
        // would offer a hold that can no longer be released.
        if (hold.release) continue;
        holds.push_back({{"id", id},
                         {"method", hold.method},
                         {"path", hold.path},
                         {"phase", hold.phase == Fault::Phase::After ? "after" : "before"}});
    }
    return {{"holds", holds}};
}

Result<Reply> TestControl::release_hold(const Json& body) {
    // Parsed before the hold is looked up, so a refused body leaves the request waiting and the
    // test can try again.
    const Release release = TRY(parse_release(body));
    const auto id = int_member(body, "id");
    std::lock_guard lock(mutex_);
    const auto it = id ? holds_.find(int(*id)) : holds_.end();
    // A hold that already has a release counts as not found, so a second call cannot change the
    // first decision before the request wakes.
    if (it == holds_.end() || it->second.release) return fail("not_found");
    it->second.release = release;
    released_.notify_all();
    return Reply::of(200, Json::object());
}

void TestControl::log(const HttpRequest& req, const HttpResponse& res) {
    if (is_test_control_path(req.path)) return;
    Json headers = Json::object();
    for (const auto& [name, value] : req.headers) {
        // Lowercased so that the secret check holds for any spelling and tests can look headers up
        // by one form. Headers repeated under one name collapse to the last value.
        const std::string key = lower(name);
        const bool secret = key == "authorization" || key == "cookie";
        headers[key] = secret ? std::string(kRedacted) : value;
    }
    const auto query = req.target.find('?');
    Json entry = {{"method", req.method},
                  {"path", req.path},
                  {"query", query == std::string::npos ? Json(nullptr) : Json(req.target.substr(query + 1))},
                  {"headers", headers},
                  {"status", res.status},
                  {"requestId", res.get_header_value("X-Request-Id")}};
    std::string body = req.body_summary ? *req.body_summary : req.body.substr(0, kLoggedBodyBytes);
    // The whole body is replaced, not parts of it. An empty body stays empty, so a test can still
    // see that nothing was sent.
    if (carries_secrets(req.path) && !body.empty()) body = kRedacted;
    entry["body"] = body;
    // Taken after the entry is built, which keeps the copying out of the locked stretch.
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
    // Held requests go on as if released.
    for (auto& [id, hold] : holds_) {
        // Keeps a release that was already chosen but not yet acted on. The entries stay in the
        // map, as each waiting request erases its own.
        if (!hold.release) hold.release = Release{};
    }
    released_.notify_all();
}

void TestControl::add_routes(RouteList& routes, ServiceContext& ctx, CloudRecords& records) {
    // The context points at this object's counters from here on, so comparisons made elsewhere in
    // the service can show up in the counters route.
    ctx.counters = &counters_;
    assets_.add_routes(routes, ctx);
    routes.push_back({Method::Get, "/__test/counters", [this](const HttpRequest&) -> Result<Reply> {
                          return Reply::of(200, {{"codesCompared", counters_.codes.load()},
                                                 {"passwordsCompared", counters_.passwords.load()}});
                      }});
    auto with_body = [&ctx](BodyRoute route) {
        // route is captured by value because it is a parameter of with_body and is gone by the
        // time a request arrives.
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
                          // A missing or non-integer limit is refused together with one outside 1
                          // to 1000; there is no default.
                          if (!limit || *limit < 1 || *limit > 1000) return fail("invalid_request");
                          ctx.device_limit.store(int(*limit));
                          return Reply::of(200, Json::object());
                      }});
    if (ctx.updates_dir) {
        // Copied so that the handlers own the path and do not depend on updates_dir later. Without
        // an updates folder the two release routes do not exist.
        const std::filesystem::path folder = *ctx.updates_dir;
        routes.push_back({Method::Post, "/__test/updates/release", [folder](const HttpRequest& req) -> Result<Reply> {
                              const Json body = TRY(json_object_body(req));
                              TRY(publish_update(folder, body.value("manifest", Json()),
                                                 body.value("packages", Json::object())));
                              return Reply::of(200, Json::object());
                          }});
        routes.push_back({Method::Delete, "/__test/updates/release", [folder](const HttpRequest&) -> Result<Reply> {
                              TRY(withdraw_update(folder));
                              return Reply::of(200, Json::object());
                          }});
    }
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
                          // Appended at the end, so an older fault matching the same request is
                          // used up first.
                          faults_.push_back(std::move(fault));
                          return Reply::of(200, Json::object());
                      }});
    // The scripted faults still waiting for their request.
    routes.push_back({Method::Get, "/__test/faults", [this](const HttpRequest&) -> Result<Reply> {
                          std::lock_guard lock(mutex_);
                          Json faults = Json::array();
                          for (const auto& f : faults_) {
                              // times is the count still left, not the one posted; a fault that
                              // has run out is no longer listed.
                              faults.push_back({{"method", f.method ? Json(*f.method) : Json(nullptr)},
                                                {"path", f.path},
                                                {"phase", f.phase == Fault::Phase::After ? "after" : "before"},
                                                {"times", f.times}});
                          }
                          return Reply::of(200, {{"faults", faults}});
                      }});
    routes.push_back({Method::Delete, "/__test/faults", [this](const HttpRequest&) -> Result<Reply> {
                          std::lock_guard lock(mutex_);
                          // Requests that already took a fault carry on with their copy, and held
                          // ones stay held; those need a release or a reset.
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
    routes.push_back({Method::Get, "/__test/holds",
                      [this](const HttpRequest&) -> Result<Reply> { return Reply::of(200, list_holds()); }});
    routes.push_back({Method::Post, "/__test/holds/release", [this](const HttpRequest& req) -> Result<Reply> {
                          return release_hold(TRY(json_object_body(req)));
                      }});
    routes.push_back({Method::Post, "/__test/canvases/remove", [&records](const HttpRequest& req) -> Result<Reply> {
                          return remove_canvas_route(records, TRY(json_object_body(req)));
                      }});
    routes.push_back({Method::Post, "/__test/collaborations", [&records](const HttpRequest& req) -> Result<Reply> {
                          return seed_collaborations_route(records, TRY(json_object_body(req)));
                      }});
    routes.push_back({Method::Get, "/__test/audit", [&ctx, &records](const HttpRequest& req) {
                          return audit_route(ctx, records, req);
                      }});
    // Held requests are let go first, then records, store and asset state are emptied, and the
    // hooks follow, as on_reset promises. Each TRY ends the reset at the first failure, so after
    // an error the later steps, such as the clock offset and device limit, have not been done.
    routes.push_back({Method::Post, "/__test/reset", [this, &ctx, &records](const HttpRequest&) -> Result<Reply> {
                          clear();
                          TRY(records.reset());
                          TRY(ctx.store.reset());
                          TRY(assets_.reset());
                          for (const auto& hook : reset_hooks_) TRY(hook());
                          TRY(ctx.mailbox.clear());
                          ctx.clock.set_offset_seconds(0);
                          ctx.device_limit.store(kDefaultDeviceLimit);
                          ctx.client_holds.clear();
                          return Reply::of(200, Json::object());
                      }});
}

}  // namespace pw::service
