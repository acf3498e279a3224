/*
 * Signs people in by mailed code or by password, sets passwords, and issues, checks and ends
 * sessions. A code flow starts in issue_code, which returns a challenge and mails the code, and
 * ends in redeem_code, which needs both. A password flow passes the failure limits, then waits for
 * a turn before the costly check. Either way the result is an account, for which issue_session
 * makes a credential that authenticate later recognises by its digest. State lives in the
 * ServiceContext: the store holds accounts, sessions, challenges and failure counts, and
 * password_checks limits the hashing work.
 */
#include "service/auth.h"

#include "cloud/identifiers.h"
#include "core/secret.h"
#include "core/sha256.h"
#include "service/http_answer.h"
#include "service/tokens.h"

namespace pw::service {
namespace {

// The same text is stored with the challenge and passed to attempt_code on redemption, so changing
// one here would cut off challenges already issued.
std::string_view purpose_text(CodePurpose purpose) {
    return purpose == CodePurpose::SignIn ? "sign_in" : "set_password";
}

// The challenge is part of the hashed text, so equal codes under two challenges have different
// digests. The joined text contains the code and is therefore wiped.
std::string code_digest(std::string_view challenge, std::string_view code) {
    std::string joined = std::string(challenge) + ":" + std::string(code);
    std::string digest = sha256_hex(joined);
    zero_secret_text(joined);
    return digest;
}

// Failure counts: of an e-mail address from one client, of the address from
// every client, of one client for every address.
std::string pair_key(std::string_view kind, std::string_view email, std::string_view client) {
    // The address is hashed byte for byte, so it must already be normalized or one mailbox would
    // get several counts. The key itself does not show the address.
    return std::string(kind) + ":" + sha256_hex(email) + ":" + client_network(client);
}
std::string address_key(std::string_view kind, std::string_view email) {
    return std::string(kind) + ":" + sha256_hex(email);
}
std::string client_key(std::string_view kind, std::string_view client) {
    // The "-client" suffix keeps these counts apart from the address counts: "password-client:..."
    // against "password:...".
    return std::string(kind) + "-client:" + client_network(client);
}

void count_check(std::atomic<int> CheckCounters::*which, ServiceContext& ctx) {
    if (ctx.counters) ++(ctx.counters->*which);
}

}  // namespace

std::optional<std::string> normalize_email(std::string_view raw) {
    auto is_blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!raw.empty() && is_blank(raw.front())) raw.remove_prefix(1);
    while (!raw.empty() && is_blank(raw.back())) raw.remove_suffix(1);
    // The limit is in bytes and applies after trimming, so surrounding blanks do not count towards
    // it.
    if (raw.empty() || raw.size() > 254) return std::nullopt;
    std::string email;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const auto c = static_cast<unsigned char>(raw[i]);
        if (c < 0x20 || c == 0x7F) return std::nullopt;
        // U+0080..U+009F in UTF-8
        if (c == 0xC2 && i + 1 < raw.size() && static_cast<unsigned char>(raw[i + 1]) <= 0x9F) return std::nullopt;
        email += (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : char(c);
    }
    // Only asks for something on both sides of the last '@': "@x" and "x@" are refused, while
    // "a@b@c" passes. Receiving the mailed code is what proves the address.
    const auto at = email.rfind('@');
    if (at == std::string::npos || at == 0 || at + 1 == email.size()) return std::nullopt;
    return email;
}

// Looser than the rule for new passwords: a short one is let through to the check and simply fails
// or matches there. Lengths are in code points, not bytes.
bool is_sign_in_password(std::string_view password) {
    const auto n = code_point_count(password);
    return n >= 1 && n <= 128;
}

bool is_new_password(std::string_view password) {
    const auto n = code_point_count(password);
    return n >= 8 && n <= 128;
}

Result<AccountRow> create_account(ServiceContext& ctx, std::string_view email,
                                  std::optional<std::string_view> password, std::string_view name) {
    AccountRow row;
    row.id = "account_" + random_uuid_v4(ctx.random);
    row.email = std::string(email);
    if (password) {
        // The turn is a named variable so that it is held until the hash is done; a discarded
        // temporary would end before the work it is meant to limit.
        const auto turn = TRY(ctx.password_checks.take_turn());
        row.password_hash = TRY(hash_password(*password));
    }
    row.name = std::string(name);
    row.welcome_canvas_id = random_uuid_v4(ctx.random);
    row.quota_bytes = kDefaultQuotaBytes;
    row.history_days = kDefaultHistoryDays;
    row.created_at = ctx.now();
    TRY(ctx.store.insert_account(row));
    return row;
}

namespace {

// Whoever knew the old password may hold a session made with it: a new
// password ends them all (the flow that set it signs in afresh).
Result<void> end_account_sessions(ServiceContext& ctx, std::string_view account_id) {
    constexpr int kEvery = 100000;
    for (const auto& session : TRY(ctx.store.active_sessions(account_id, ctx.now(), kEvery))) {
        // authenticate answers with the code a session was revoked with, so this text tells the
        // client why it must sign in again.
        TRY(ctx.store.revoke_session(session.id, "session_reauthentication_required"));
    }
    return {};
}

}  // namespace

Result<IssuedSession> issue_session(ServiceContext& ctx, std::string_view account_id, SessionKind kind,
                                    std::optional<std::string> device_id, std::optional<std::string> platform) {
    const std::int64_t now = ctx.now();
    IssuedSession issued;
    // The plain credential exists only in the returned value; the store gets its digest, so a lost
    // credential cannot be read back.
    issued.credential = random_base64url_token(ctx.random);
    issued.row = SessionRow{random_uuid_v4(ctx.random), std::string(account_id), kind, std::move(device_id),
                            std::move(platform), now, now, now + kSessionLifetime, std::nullopt};
    TRY(ctx.store.insert_session(issued.row, sha256_hex(issued.credential), ctx.device_limit.load(), now));
    return issued;
}

Json credential_response(const IssuedSession& issued) {
    return {{"credential", issued.credential},
            {"accountId", issued.row.account_id},
            {"sessionId", issued.row.id},
            {"expiresAt", issued.row.expires_at}};
}

Result<SessionRow> authenticate(ServiceContext& ctx, std::string_view credential, SessionKind kind) {
    // Malformed text is refused before any hashing or store lookup.
    if (!is_base64url_token(credential)) return fail("invalid_session_credential");
    auto row = TRY(ctx.store.session_by_token(sha256_hex(credential)));
    // A credential of the other kind is as unknown as a made-up one: a
    // cookie's value never works as a bearer token, nor the reverse.
    if (!row || row->kind != kind) return fail("invalid_session_credential");
    // Tested before the expiry, so a session both revoked and expired still reports why it was
    // revoked.
    if (row->revoked_code) return fail_with(401, *row->revoked_code);
    const std::int64_t now = ctx.now();
    if (row->expires_at <= now) return fail("session_expired");
    // Each use moves the expiry on, so a session ends on its own only after kSessionLifetime
    // without use.
    TRY(ctx.store.touch_session(row->id, now, now + kSessionLifetime));
    row->last_used_at = now;
    // Brings the returned row in line with the touch above; the maximum keeps an expiry that is
    // already later from being shortened.
    row->expires_at = std::max(row->expires_at, now + kSessionLifetime);
    return std::move(*row);
}

Result<SessionRow> authenticate_bearer(ServiceContext& ctx, const HttpRequest& req) {
    // This test keeps cookies out: with the header present, authenticate_request never reaches its
    // cookie branch.
    if (!req.has_header("Authorization")) return fail("session_required");
    return authenticate_request(ctx, req);
}

Result<SessionRow> authenticate_request(ServiceContext& ctx, const HttpRequest& req) {
    // A header decides the matter alone. If it is malformed or its credential is refused, the
    // cookie is not tried.
    if (req.has_header("Authorization")) {
        const std::string value = req.get_header_value("Authorization");
        constexpr std::string_view kBearer = "Bearer ";
        if (value.rfind(kBearer, 0) != 0) return fail("invalid_session_credential");
        return authenticate(ctx, std::string_view(value).substr(kBearer.size()), SessionKind::Desktop);
    }
    if (auto cookie = request_cookie(req, session_cookie_name(req))) return authenticate(ctx, *cookie, SessionKind::Web);
    return fail("session_required");
}

Result<IssuedChallenge> issue_code(ServiceContext& ctx, std::string_view email, CodePurpose purpose,
                                   std::string_view client) {
    const std::int64_t now = ctx.now();
    // Clears old challenges and attempt events first, so the tables do not grow without limit
    // while codes are being requested.
    TRY(ctx.store.remove_expired(now, now - kAttemptEventsKept));
    // Counted alike for every address, with an account or without.
    const bool allowed = TRY(ctx.store.take_attempts(
        {{pair_key("challenge", email, client), now - kChallengeWindow, kChallengesPerAddress},
         {client_key("challenge", client), now - kChallengeWindow, kChallengesPerClient}},
        now));
    if (!allowed) return fail("too_many_attempts");
    const auto account = TRY(ctx.store.account_by_email(email));
    IssuedChallenge issued{random_base64url_token(ctx.random), now + kCodeLifetime};
    std::string code = random_digit_code(ctx.random, kCodeDigits);
    // The row is found by the challenge's digest; the plain challenge goes only to the caller. An
    // address without an account is stored with no account id.
    ChallengeRow row{sha256_hex(issued.challenge),
                     std::string(email),
                     account ? std::optional(account->id) : std::nullopt,
                     code_digest(issued.challenge, code),
                     std::string(purpose_text(purpose)),
                     issued.expires_at,
                     0,
                     false};
    // A set-password code goes to unknown addresses too, because redeeming it creates the account.
    // A sign-in code needs an existing one.
    const bool deliver = account.has_value() || purpose == CodePurpose::SetPassword;
    if (!deliver) {
        // A decoy: the code was never sent, so nobody can know it.
        row.code_digest = sha256_hex(random_hex_code(ctx.random));
    }
    // A decoy is stored like a real challenge, so redeeming it runs through the same lookups and
    // limits and ends in the same "invalid_code".
    TRY(ctx.store.insert_challenge(row));
    std::optional<MailMessage> mail;
    if (deliver) mail = MailMessage{std::string(email), std::string(purpose_text(purpose)), code, now};
    zero_secret_text(code);
    // Posted even when there is no mail, so the call is made for known and unknown addresses
    // alike.
    ctx.mailbox.post(std::move(mail));
    return issued;
}

Result<ChallengeRow> redeem_code(ServiceContext& ctx, std::string_view challenge, std::string_view code,
                                 CodePurpose purpose, std::string_view client) {
    if (!is_base64url_token(challenge)) return fail("invalid_code");
    const std::string digest = sha256_hex(challenge);
    // The address of a challenge never changes: read first, it names the
    // count of wrong codes for the address.
    const auto seen = TRY(ctx.store.challenge(digest));
    if (!seen) return fail("invalid_code");
    const std::int64_t now = ctx.now();
    // Several limits apply together: guesses at this challenge, wrong codes for the address from
    // this client, wrong codes from this client for any address, and a growing wait between its
    // wrong codes. Asking for a new challenge resets only the first.
    const CodeLimits limits{kCodeAttempts,
                            {{pair_key("code", seen->email, client), now - kWrongCodeWindow, kWrongCodesPerAddress},
                             {client_key("code", client), now - kWrongCodeWindow, kWrongCodesPerClient}},
                            GrowingDelay{client_key("code-wait", client), now - kWrongCodeDelayWindow,
                                         kFreeWrongCodesPerClient, kFirstWrongCodeWait, kLongestWrongCodeWait}};
    std::string expected = code_digest(challenge, code);
    // The comparison is handed to the store, which decides whether the limits allow it; only
    // comparisons really made are counted. The callback refers to `expected`, so that is wiped
    // only after the call.
    auto attempt = ctx.store.attempt_code(digest, purpose_text(purpose), now, limits, [&](const ChallengeRow& row) {
        count_check(&CheckCounters::codes, ctx);
        return equal_in_constant_time(row.code_digest, expected);
    });
    zero_secret_text(expected);
    if (!attempt) return fail(attempt.error());
    switch (attempt->outcome) {
        case CodeOutcome::Opened: return std::move(*attempt->row);
        case CodeOutcome::TooMany: return fail("too_many_attempts");
        // A wrong code and an unusable challenge get the same answer as an unknown challenge, so a
        // reply does not tell which it was.
        case CodeOutcome::Wrong:
        case CodeOutcome::Invalid: break;
    }
    return fail("invalid_code");
}

namespace {

// The refusals a client meets before its check is queued: too many failures
// of its own in all, or for the address while the address has many.
Result<void> admit_password_client(ServiceContext& ctx, std::string_view email, std::string_view client,
                                   const std::string& pair, std::int64_t since) {
    // Reaching the client's own limit also puts its network on hold, unlike the refusal below,
    // which concerns one address only.
    if (TRY(ctx.store.failure_count(client_key("password", client), since)) >= kPasswordFailuresPerClient) {
        ctx.client_holds.hold(client_network(client), ClientHolds::now_ms());
        return fail("too_many_attempts");
    }
    // When an address has reached its limit, a client with no failure of its own for it still gets
    // in, while one with a single failure is refused. Failures from elsewhere thus do not lock out
    // the owner.
    if (TRY(ctx.store.failure_count(address_key("password", email), since)) >= kPasswordAttempts &&
        TRY(ctx.store.failure_count(pair, since)) > 0) {
        return fail("too_many_attempts");
    }
    return {};
}

}  // namespace

Result<AccountRow> sign_in_with_password(ServiceContext& ctx, std::string_view email, std::string_view password,
                                         std::string_view client) {
    const std::string pair = pair_key("password", email, client);
    const std::int64_t now = ctx.now();
    const std::int64_t since = now - kPasswordAttemptWindow;
    TRY(admit_password_client(ctx, email, client, pair, since));
    // However many of the pair arrive at once, no more run than its
    // failures leave room for; the failures are counted once known.
    const auto ticket = TRY(ctx.password_attempts.enter(pair, kPasswordAttempts,
                                                        [&] { return ctx.store.failure_count(pair, since); }));
    auto account = TRY(ctx.store.account_by_email(email));
    auto turn = ctx.password_checks.take_turn(client_network(client));
    if (!turn) {
        // Over its share of the queue: as flooding as a client over its failures.
        if (turn.error().text == "too_many_attempts") ctx.client_holds.hold(client_network(client), ClientHolds::now_ms());
        return tl::unexpected(turn.error());
    }
    count_check(&CheckCounters::passwords, ctx);
    const bool matches = account && account->password_hash && password_matches(*account->password_hash, password);
    // Runs exactly when the line above had no hash to check, so a missing account or one without a
    // password costs about the time of a real check.
    if (!account || !account->password_hash) spend_password_check_time(password);
    if (!matches) {
        // One failure counts under three keys, which are the ones admit_password_client and the
        // ticket read.
        TRY(ctx.store.add_failures({pair, address_key("password", email), client_key("password", client)}, now));
        return fail("password_login_failed");
    }
    // Only the pair's count is cleared. The address and client counts stay, so signing in to one
    // account does not wipe out a client's failures against others.
    TRY(ctx.store.clear_failures(pair));
    return std::move(*account);
}

Result<AccountRow> set_password_with_code(ServiceContext& ctx, std::string_view challenge, std::string_view code,
                                          std::string_view password, std::string_view name, std::string_view client) {
    const ChallengeRow redeemed = TRY(redeem_code(ctx, challenge, code, CodePurpose::SetPassword, client));
    // Looked up afresh, not taken from the challenge, whose account id was fixed at issue: of two
    // codes requested for a new address, the second finds the account the first created. An
    // existing account keeps its name; `name` is ignored here.
    if (auto existing = TRY(ctx.store.account_by_email(redeemed.email))) {
        const auto turn = TRY(ctx.password_checks.take_turn());
        const std::string hash = TRY(hash_password(password));
        TRY(ctx.store.set_password_hash(existing->id, hash));
        TRY(ctx.store.clear_failures(address_key("password", redeemed.email)));
        TRY(ctx.store.clear_failures(pair_key("password", redeemed.email, client)));
        // Comes after the new hash is stored. In the other order, the old password could open
        // another session between the two steps.
        TRY(end_account_sessions(ctx, existing->id));
        return std::move(*existing);
    }
    return create_account(ctx, redeemed.email, password, name);
}

Result<Reply> answer_code_request(ServiceContext& ctx, const HttpRequest& req) {
    const Json body = TRY(json_object_body(req));
    const auto email = normalize_email(text_member(body, "email").value_or(""));
    if (!email) return fail("invalid_email");
    const IssuedChallenge issued = TRY(issue_code(ctx, *email, CodePurpose::SignIn, req.remote_addr));
    // The answer has the same form whether or not the address has an account.
    return Reply::of(202, {{"challenge", issued.challenge}, {"expiresAt", issued.expires_at}});
}

Result<void> sign_out_account_session(ServiceContext& ctx, const SessionRow& by, std::string_view id) {
    if (!is_canonical_uuid(id)) return fail("session_not_found");
    const auto target = TRY(ctx.store.session_by_id(id));
    // Someone else's session, an ended one and an unknown id all get the same answer, so ids of
    // other accounts cannot be probed. Signing out the caller's own session is allowed.
    if (!target || target->account_id != by.account_id || target->revoked_code || target->expires_at <= ctx.now()) {
        return fail("session_not_found");
    }
    TRY(ctx.store.revoke_session(id, "session_signed_out_remotely"));
    return {};
}

Result<std::string> account_from_code(ServiceContext& ctx, const Json& body, std::string_view client) {
    const auto challenge = text_member(body, "challenge");
    auto token = text_member(body, "token");
    if (!challenge || !token) return fail("invalid_code");
    auto redeemed = redeem_code(ctx, *challenge, *token, CodePurpose::SignIn, client);
    zero_secret_text(*token);
    if (!redeemed) return fail(redeemed.error());
    // Set only if the address had an account when the code was issued; the test guards the
    // dereference below.
    if (!redeemed->account_id) return fail("invalid_code");
    return std::move(*redeemed->account_id);
}

Result<std::string> account_from_password(ServiceContext& ctx, Json& body, std::string_view client) {
    const auto email = normalize_email(text_member(body, "email").value_or(""));
    Secret password(text_member(body, "password").value_or(""));
    // Wiped before the checks, so early returns leave no password in the body either; callers must
    // not read it from there afterwards. The type test comes first because get_ref throws on a
    // member that is not a string.
    if (body.contains("password") && body["password"].is_string()) {
        zero_secret_text(body["password"].get_ref<std::string&>());
    }
    if (!email) return fail("invalid_email");
    if (!is_sign_in_password(password.view())) return fail("invalid_password");
    return TRY(sign_in_with_password(ctx, *email, password.view(), client)).id;
}

}  // namespace pw::service
