#pragma once
// Session status against the service, and signing out. The status check asks
// the service whether the stored session still holds, signs the device out
// when the service says it does not, and moves the stored expiry forward when
// the service grants more time. The session lock is never held across a
// network call; generations compared under it tell whether another command
// changed the state meanwhile.

#include <cstdint>
#include <string_view>

#include "cloud/cloud_context.h"
#include "core/result.h"

namespace pw {

inline constexpr std::string_view kCloudCredentialUnavailable = "cloud_credential_unavailable";

// The local sign-out, then a remote logout with the credential when one could
// be read. Holds the session lock across the credential read, the session file
// write and the credential deletion (each bounded by the credential store's
// own time-out), never across the remote call. "cloud_stale_session" when the
// generation is not `expected`, or when another command moved it before the
// answer. The signed-out reason is kept.
Result<AuthStatus> sign_out(const CloudContext& context, std::uint64_t expected);

struct StatusCheck {
    AuthStatus status;
    // The generation differs from the one the check began at: whoever answers
    // clears what belongs to the old generation (the clipboard memory).
    bool generation_moved = false;
};

// GET "/auth/native/me" for the installed session. Unreachable, 429 or 5xx:
// the session is kept and reported offline. 401: signed out, with the
// service's reason when it gave one. 200 for the same account: a later expiry
// within 31 days is written to the session file and installed.
Result<StatusCheck> run_cloud_auth_status_task(const CloudContext& context);

}  // namespace pw
