/*
 * Turns the session status into the JSON object that the UI reads, either from a given AuthStatus
 * or from a snapshot of the cloud context.
 */
#include "cloud/auth_metadata.h"

namespace pw {
namespace {

// An empty optional becomes null, so its key is still present in the object.
template <class T>
Json or_null(const std::optional<T>& value) {
    return value ? Json(*value) : Json(nullptr);
}

}  // namespace

Json write_auth_status(const AuthStatus& status) {
    return Json{
        {"accountId", or_null(status.account_id)},
        {"expiresAt", or_null(status.expires_at)},
        {"generation", status.generation},
        {"mode", std::string(workspace_mode_text(status.mode))},
        {"offline", status.offline},
        {"signInUnreadable", status.sign_in_unreadable},
        {"signedOutReason", or_null(status.signed_out_reason)},
    };
}

// A failed set-up is answered with its own error before the context pointer is touched.
Result<Json> cloud_auth_metadata(const Result<std::shared_ptr<CloudContext>>& cloud_context) {
    if (!cloud_context) return fail(cloud_context.error());
    return write_auth_status(TRY(read_session_snapshot(**cloud_context)));
}

}  // namespace pw
