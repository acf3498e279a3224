#pragma once
// Accounts, e-mail codes, passwords and sessions, shared by the native
// routes, the web edition's routes and the sign-in page. Answers never tell
// whether an address has an account: a code request for an unknown address
// gets a challenge like any other (one that no code opens), and a password
// check for it spends the time of a real one.

#include "service/http_message.h"

#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"
#include "service/http_answer.h"
#include "service/service_context.h"

namespace pw::service {

inline constexpr std::string_view kSessionCookie = "plumweft_session";
// On HTTPS the name carries the __Host- prefix, so that the cookie is only
// ever Secure, for the whole origin and for this host alone; the plain
// listener, where browsers refuse the prefix, keeps the bare name.
inline constexpr std::string_view kSecureSessionCookie = "__Host-plumweft_session";
inline std::string_view session_cookie_name(const HttpRequest& req) {
    return req.secure ? kSecureSessionCookie : kSessionCookie;
}

// Trimmed and lower-cased; nothing unless it is at most 254 bytes, holds an
// "@" with text on both sides and no control character.
std::optional<std::string> normalize_email(std::string_view raw);

// Sign-in accepts what the desktop program sends (1 to 128 code points);
// a new password needs at least 8.
bool is_sign_in_password(std::string_view password);
bool is_new_password(std::string_view password);

Result<AccountRow> create_account(ServiceContext& ctx, std::string_view email,
                                  std::optional<std::string_view> password, std::string_view name);

struct IssuedSession {
    std::string credential;  // shown once, stored only as its digest
    SessionRow row;
};

// A new session; for the desktop the device's previous one ends and the
// device limit applies.
Result<IssuedSession> issue_session(ServiceContext& ctx, std::string_view account_id, SessionKind kind,
                                    std::optional<std::string> device_id, std::optional<std::string> platform);

// {credential, accountId, sessionId, expiresAt}
Json credential_response(const IssuedSession& issued);

// The session of a credential of the given kind, its expiry moved forward.
// Errors are 401s: "session_required", "invalid_session_credential",
// "session_expired", or the code the session was ended with.
Result<SessionRow> authenticate(ServiceContext& ctx, std::string_view credential, SessionKind kind);

// The desktop's routes: a session from "Authorization: Bearer" only.
Result<SessionRow> authenticate_bearer(ServiceContext& ctx, const HttpRequest& req);

// A desktop session from "Authorization: Bearer", or else a web session from
// the cookie.
Result<SessionRow> authenticate_request(ServiceContext& ctx, const HttpRequest& req);

enum class CodePurpose { SignIn, SetPassword };

struct IssuedChallenge {
    std::string challenge;
    std::int64_t expires_at = 0;
};

// Sign-in codes go only to addresses with an account; set-password codes
// (sign-up and recovery) to any address. New challenges are bounded per
// (address, client) and per client (the address the request came from, or
// its /64): "too_many_attempts".
Result<IssuedChallenge> issue_code(ServiceContext& ctx, std::string_view email, CodePurpose purpose,
                                   std::string_view client);

// The challenge's row once the code matched; spends the challenge. A wrong
// code counts against the challenge's attempts and against the client's
// wrong codes, for the address and in all; after the last of either the
// challenge is dead, and that client's other challenges too until its window
// passes. Past its first few wrong codes of the day a client waits longer
// and longer before its next code is compared. Another client's wrong codes
// never hold this one back.
// "invalid_code", "too_many_attempts".
Result<ChallengeRow> redeem_code(ServiceContext& ctx, std::string_view challenge, std::string_view code,
                                 CodePurpose purpose, std::string_view client);

// "password_login_failed" for a wrong pair or an unknown address,
// "too_many_attempts" once the client has too many recent failures for the
// address or in all, or over its share of the check queue; refused before
// the check is queued.
Result<AccountRow> sign_in_with_password(ServiceContext& ctx, std::string_view email, std::string_view password,
                                         std::string_view client);

// Sign-up and recovery end here: the code proved the address; the account is
// made when missing, and its password is set.
Result<AccountRow> set_password_with_code(ServiceContext& ctx, std::string_view challenge, std::string_view code,
                                          std::string_view password, std::string_view name, std::string_view client);

// The most sessions an account's device list shows.
inline constexpr int kSessionListLimit = 50;

// Ends another (or this) session of the signed-in account: its next use is
// refused with "session_signed_out_remotely". "session_not_found" for an id
// that is not a live session of the same account.
Result<void> sign_out_account_session(ServiceContext& ctx, const SessionRow& by, std::string_view id);

// The sign-in requests both editions send, read from their JSON bodies.
// {email} -> 202 {challenge, expiresAt}.
Result<Reply> answer_code_request(ServiceContext& ctx, const HttpRequest& req);
// {challenge, token} -> the account the code opened.
Result<std::string> account_from_code(ServiceContext& ctx, const Json& body, std::string_view client);
// {email, password} -> the account; the password copy in the body is wiped.
Result<std::string> account_from_password(ServiceContext& ctx, Json& body, std::string_view client);

}  // namespace pw::service
