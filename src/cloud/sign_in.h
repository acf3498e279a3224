#pragma once
// Signing the device in: the e-mailed one-time code, e-mail and password, and
// the one place that checks and keeps the credential every sign-in ends with.
// The session lock is held only for the checks around each call to the
// service; the attempt counter and generation captured under it are what tie
// the two halves of a sign-in together.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "cloud/cloud_context.h"
#include "core/json.h"
#include "core/result.h"
#include "core/secret.h"

namespace pw {

inline constexpr std::string_view kCloudAlreadySignedIn = "cloud_already_signed_in";
inline constexpr std::string_view kCloudAuthBusy = "cloud_auth_busy";
inline constexpr std::string_view kCloudAuthRequestRequired = "cloud_auth_request_required";
inline constexpr std::string_view kCloudAuthUnavailable = "cloud_auth_unavailable";
inline constexpr std::string_view kCloudCredentialSaveFailed = "cloud_credential_save_failed";
inline constexpr std::string_view kCloudInvalidAuthInput = "cloud_invalid_auth_input";
inline constexpr std::string_view kCloudInvalidCode = "cloud_invalid_code";
inline constexpr std::string_view kCloudInvalidEmail = "cloud_invalid_email";
inline constexpr std::string_view kCloudOtpVerificationFailed = "cloud_otp_verification_failed";
inline constexpr std::string_view kCloudPasswordLoginFailed = "cloud_password_login_failed";

// The longest a session may be granted from now: 31 days.
inline constexpr std::int64_t kMaxSessionSeconds = 2678400;

// What a sign-in captured under the session lock before it asked the service.
struct SignInTicket {
    std::uint64_t attempt = 0;
    std::uint64_t generation = 0;
};

// Clears the busy flag a sign-in set when it goes out of scope, also when the
// work failed on the way, unless a later attempt raised the counter meanwhile
// (the flag is then that attempt's), or it was dismissed.
class SignInBusyRelease {
public:
    SignInBusyRelease(const CloudContext& context, std::uint64_t attempt) : context_(context), attempt_(attempt) {}
    SignInBusyRelease(const SignInBusyRelease&) = delete;
    SignInBusyRelease& operator=(const SignInBusyRelease&) = delete;
    ~SignInBusyRelease();

    // The flag stays set: someone else now owns it.
    void dismiss() { dismissed_ = true; }

private:
    const CloudContext& context_;
    std::uint64_t attempt_;
    bool dismissed_ = false;
};

// The pieces of every sign-in request. Bodies that carry a secret are built
// with put_secret_text, serialised once with serialise_secret_body into a
// buffer that never reallocates ("cloud_invalid_auth_input" past 8 KiB, which
// checked input never reaches), and the value is wiped right after.
void put_secret_text(Json& body, const char* key, std::string_view bytes);
Result<std::string> serialise_secret_body(const Json& body);
void wipe_text_value(Json& body, const char* key);
// POST without a credential, "Content-Type: application/json", the body as
// given (wiped in every case), the answer read with the sign-in limit.
Result<std::pair<std::uint16_t, Json>> post_sign_in(const CloudContext& context, std::string_view path,
                                                     std::string body);

// now < expires_at <= now + 31 days.
bool check_session_expiry(std::optional<std::int64_t> expires_at, std::int64_t now);

// At most 254 bytes, an "@" somewhere, no control character (C0, DEL, C1).
// Neither trimmed nor lower-cased: the UI does that.
bool is_sign_in_email(std::string_view email);
// 6 to 10 ASCII digits.
bool is_one_time_code(std::string_view token);
// 1 to 128 Unicode scalar values of valid UTF-8, any of them.
bool is_sign_in_password(std::string_view password);

// The answer of a code request.
struct OtpChallenge {
    std::string challenge;    // 43-character base64url of 32 bytes
    std::int64_t expires_at;  // as the service sent it; the service decides when the code runs out
};
Json write_otp_challenge(const OtpChallenge& challenge);

// Asks the service to e-mail a code and keeps its challenge as the pending
// one. A later code request or password sign-in supersedes it: the earlier
// answer is then "cloud_stale_session".
Result<OtpChallenge> run_cloud_auth_request_task(const CloudContext& context, std::string_view email);

// Verifies a code against the pending challenge; the sign-in is busy while
// the service is asked. A refused code keeps the challenge.
Result<AuthStatus> run_cloud_auth_verify_task(const CloudContext& context, std::string_view challenge,
                                              std::string_view token);
// The request of a verification whose ticket was captured; the answer goes
// through accept_credential_response.
Result<AuthStatus> verify_otp(const CloudContext& context, std::string_view challenge, std::string_view token,
                              SignInTicket captured);

// E-mail and password; the password is wiped when this returns.
Result<AuthStatus> run_cloud_auth_password_task(const CloudContext& context, std::string_view email,
                                                Secret password);
Result<AuthStatus> login_with_password(const CloudContext& context, std::string_view email,
                                       const Secret& password, SignInTicket captured);

// Checks a credential-issuing answer, stores the credential and the session file
// under the session lock, and installs the session (generation + 1). The
// credential inside `answer` is overwritten with zeros in every case.
Result<AuthStatus> accept_credential_response(const CloudContext& context, Json& answer, SignInTicket captured);

}  // namespace pw
