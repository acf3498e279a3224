#pragma once
// AuthStatus on the wire, and the command the UI's bridge calls first on every
// page to learn the native generation and account. It answers from memory; it
// still takes the session lock, so the dispatcher runs it on the blocking pool.

#include <memory>

#include "cloud/cloud_context.h"
#include "core/json.h"

namespace pw {

// {accountId, expiresAt, generation, mode, offline, signInUnreadable,
// signedOutReason}; absent values are null.
Json write_auth_status(const AuthStatus& status);

// The context's status, or the set-up failure text when there is no context,
// or "cloud_state_failed".
Result<Json> cloud_auth_metadata(const Result<std::shared_ptr<CloudContext>>& cloud_context);

}  // namespace pw
