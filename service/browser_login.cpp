/*
 * Carries a desktop sign-in through the browser as a row that goes from pending to approved to
 * spent. The program starts it with a challenge, the SHA-256 of a verifier it keeps; the sign-in
 * page approves it for an account and gets the callback address with a one-time code. The program
 * then exchanges code and verifier for a desktop session, so neither is enough alone.
 */
#include "service/browser_login.h"

#include "cloud/identifiers.h"
#include "core/secret.h"
#include "core/sha256.h"
#include "service/http_answer.h"
#include "service/tokens.h"

namespace pw::service {
namespace {

bool is_lower_hex(std::string_view text, std::size_t length) {
    if (text.size() != length) return false;
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

}  // namespace

bool is_loopback_callback(std::string_view callback) {
    constexpr std::string_view kHead = "http://127.0.0.1:";
    constexpr std::string_view kPath = "/callback/";
    if (callback.rfind(kHead, 0) != 0) return false;
    std::string_view rest = callback.substr(kHead.size());
    std::size_t digits = 0;
    while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
    // At most five digits also keeps std::stol within range. 65536 passes here and is refused by
    // the next check; a leading zero rules out port 0.
    if (digits == 0 || digits > 5 || rest[0] == '0') return false;
    const long port = std::stol(std::string(rest.substr(0, digits)));
    if (port > 65535) return false;
    rest.remove_prefix(digits);
    if (rest.rfind(kPath, 0) != 0) return false;
    return is_lower_hex(rest.substr(kPath.size()), 64);
}

Result<Json> start_browser_login(ServiceContext& ctx, const Json& body) {
    const auto challenge = text_member(body, "challenge");
    const auto device = text_member(body, "deviceId");
    const auto callback = text_member(body, "callback");
    if (!challenge || !is_lower_hex(*challenge, 64)) return fail("invalid_challenge");
    if (!device || !is_canonical_uuid(*device)) return fail("invalid_device");
    if (!callback || !is_loopback_callback(*callback)) return fail("invalid_callback");
    BrowserLoginRow row{random_uuid_v4(ctx.random), *challenge, *device, *callback,
                        ctx.now() + kBrowserLoginLifetime, "pending", std::nullopt, std::nullopt};
    TRY(ctx.store.insert_browser_login(row));
    return Json{{"id", row.id}, {"expiresAt", row.expires_at}};
}

Result<bool> browser_login_waiting(ServiceContext& ctx, std::string_view id) {
    // A malformed id is answered as not waiting, without asking the store.
    if (!is_canonical_uuid(id)) return false;
    const auto row = TRY(ctx.store.browser_login(id));
    return row && row->state == "pending" && row->expires_at > ctx.now();
}

Result<std::string> approve_browser_login(ServiceContext& ctx, std::string_view id, std::string_view account_id) {
    if (!is_canonical_uuid(id)) return fail("browser_login_invalid");
    auto row = TRY(ctx.store.browser_login(id));
    if (!row || row->state != "pending" || row->expires_at <= ctx.now()) return fail("browser_login_invalid");
    std::string code = random_hex_code(ctx.random);
    // Approved once: of two approvals at the same time, one wins.
    if (!TRY(ctx.store.approve_browser_login(id, ctx.now(), sha256_hex(code), account_id))) {
        zero_secret_text(code);
        return fail("browser_login_invalid");
    }
    // The callback was checked to end in its hex digits, so "?code=" always starts the query.
    std::string location = row->callback + "?code=" + code;
    zero_secret_text(code);
    return location;
}

Result<IssuedSession> exchange_browser_login(ServiceContext& ctx, const Json& body) {
    const auto id = text_member(body, "id");
    auto verifier = text_member(body, "verifier");
    auto code = text_member(body, "code");
    // A request with a missing member or malformed id is refused before the row is touched, so it
    // does not spend the sign-in.
    if (!id || !verifier || !code || !is_canonical_uuid(*id)) return fail("browser_login_invalid");
    // Spent by the first exchange that arrives, right or wrong.
    auto row = TRY(ctx.store.spend_browser_login(*id));
    if (!row) return fail("browser_login_invalid");
    const bool was_approved = row->state == "approved";
    const bool verifier_ok = equal_in_constant_time(sha256_hex(*verifier), row->challenge);
    const bool code_ok = row->code_digest && equal_in_constant_time(sha256_hex(*code), *row->code_digest);
    zero_secret_text(*verifier);
    zero_secret_text(*code);
    // Expiry, a missing approval, a wrong verifier and a wrong code all get the same answer, which
    // does not tell which one failed.
    if (!was_approved || row->expires_at <= ctx.now() || !verifier_ok || !code_ok || !row->account_id) {
        return fail("browser_login_invalid");
    }
    // The device is the one named at the start, not one sent with the exchange.
    return issue_session(ctx, *row->account_id, SessionKind::Desktop, row->device_id, std::nullopt);
}

}  // namespace pw::service
