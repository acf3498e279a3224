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

#include "cloud/cloud_context.h"
#include "core/json.h"
#include "core/result.h"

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

// now < expires_at <= now + 31 days.
bool check_session_expiry(std::optional<std::int64_t> expires_at, std::int64_t now);

// Checks a credential-issuing answer, stores the credential and session.json
// under the session lock, and installs the session (generation + 1). The
// credential inside `answer` is overwritten with zeros in every case.
Result<AuthStatus> accept_credential_response(const CloudContext& context, Json& answer, SignInTicket captured);

}  // namespace pw
