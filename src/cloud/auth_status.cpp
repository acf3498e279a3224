#include "cloud/auth_status.h"

#include <optional>
#include <string>
#include <utility>

#include "cloud/http_client.h"
#include "cloud/identifiers.h"
#include "cloud/session_files.h"
#include "cloud/sign_in.h"

namespace pw {
namespace {

// The state a status check starts from: what it answers when nothing else
// applies, and the session its later comparisons hold on to.
struct WorkingSnapshot {
    AuthStatus status;
    std::optional<PersistedSession> session;
};

Result<WorkingSnapshot> take_working_snapshot(const CloudContext& context) {
    auto state = TRY(context.lock_session());
    return WorkingSnapshot{auth_status_of(*state), state->session};
}

// Generation unchanged and the same session still installed and unexpired.
bool still_current(const SessionState& state, const WorkingSnapshot& snapshot, std::int64_t now) {
    return state.generation == snapshot.status.generation && state.session &&
           state.session->account_id == snapshot.session->account_id &&
           state.session->session_id == snapshot.session->session_id && now < state.session->expires_at;
}

// The end of a session in memory: back to local mode at a new generation.
void drop_session(SessionState& state) {
    state.generation += 1;
    state.kept_credential.reset();
    state.sign_in_attempt += 1;
    state.pending_code_challenge.reset();
    state.sign_in_busy = false;
    state.session.reset();
    state.cloud_store.reset();
    state.mode = WorkspaceMode::Local;
}

Result<AuthStatus> offline_auth_status(const CloudContext& context, const WorkingSnapshot& snapshot) {
    auto state = TRY(context.lock_session());
    if (!still_current(*state, snapshot, context.clock().unix_seconds())) {
        return fail(std::string(kCloudStaleSession));
    }
    AuthStatus status = snapshot.status;
    status.offline = true;
    return status;
}

// The credential store could not be read for the installed session: the
// session leaves memory only (its file and entry stay for a later start),
// and the UI learns why.
Result<AuthStatus> reset_unreadable_session(const CloudContext& context, std::uint64_t generation) {
    auto state = TRY(context.lock_session());
    if (state->generation != generation) return fail(std::string(kCloudStaleSession));
    drop_session(*state);
    state->sign_in_unreadable = true;
    return auth_status_of(*state);
}

std::optional<std::string> signed_out_reason_of(CloudResponse response) {
    auto answer = read_json_response(std::move(response), kAuthResponseLimit);
    if (!answer || !answer->second.is_object()) return std::nullopt;
    auto code = answer->second.find("code");
    if (code == answer->second.end() || !code->is_string()) return std::nullopt;
    if (*code == "session_signed_out_remotely") return "remote";
    if (*code == "session_device_limit") return "device_limit";
    return std::nullopt;
}

Result<AuthStatus> sign_out_signed_off_remotely(const CloudContext& context, CloudResponse response,
                                                std::uint64_t generation) {
    const auto reason = signed_out_reason_of(std::move(response));
    AuthStatus status = TRY(sign_out(context, generation));
    if (!reason) return status;
    {
        auto state = TRY(context.lock_session());
        if (state->generation == status.generation) state->signed_out_reason = reason;
    }
    keep_signed_out_reason(context.session_file(), *reason);
    status.signed_out_reason = reason;
    return status;
}

Result<AuthStatus> confirm_session(const CloudContext& context, CloudResponse response,
                                   const WorkingSnapshot& snapshot) {
    const auto [status, answer] = TRY(read_json_response(std::move(response), kAuthResponseLimit));
    const auto account = answer.is_object() ? answer.find("accountId") : answer.end();
    if (status != 200 || account == answer.end() || !account->is_string() ||
        *account != snapshot.session->account_id) {
        return fail(std::string(kCloudInvalidIdentity));
    }
    const std::int64_t now = context.clock().unix_seconds();
    const auto granted = json_int64_field(answer, "expiresAt");
    const bool extend = check_session_expiry(granted, now);

    auto state = TRY(context.lock_session());
    if (!still_current(*state, snapshot, now)) return fail(std::string(kCloudStaleSession));
    if (extend && *granted > state->session->expires_at) {
        PersistedSession extended = *state->session;
        extended.expires_at = *granted;
        // A file that cannot be rewritten keeps the old expiry everywhere.
        if (write_session_file(context.session_file(), extended)) state->session = std::move(extended);
    }
    return auth_status_of(*state);
}

Result<AuthStatus> check_with_service(const CloudContext& context, const WorkingSnapshot& snapshot) {
    const std::uint64_t generation = snapshot.status.generation;
    // The entry may have been removed or replaced by another instance; this
    // is where the UI learns of it, so the store is asked again.
    auto gate = require_cloud_session(context, generation, CredentialRead::Fresh);
    if (!gate) {
        if (gate.error().text == kCloudCredentialUnavailable) return reset_unreadable_session(context, generation);
        return fail(std::move(gate).error());
    }
    const SessionSnapshot& session = *gate;
    auto request = TRY(build_cloud_request(context.http_client(), "GET", "/auth/native/me", session.credential.view()));
    auto sent = send_checked_request(std::move(request),
                                     [&] { return recheck_cloud_session(context, session); });
    if (!sent) {
        if (sent.error().text == kCloudNetworkUnavailable) return offline_auth_status(context, snapshot);
        return fail(std::move(sent).error());
    }
    // An overloaded or failing service says nothing about the session.
    if (sent->status == 429 || sent->status >= 500) {
        sent->body.wipe();
        return offline_auth_status(context, snapshot);
    }
    if (sent->status == 401) return sign_out_signed_off_remotely(context, std::move(*sent), generation);
    return confirm_session(context, std::move(*sent), snapshot);
}

Result<AuthStatus> status_answer(const CloudContext& context) {
    const WorkingSnapshot snapshot = TRY(take_working_snapshot(context));
    if (!snapshot.session) return snapshot.status;
    if (context.clock().unix_seconds() >= snapshot.session->expires_at) {
        return sign_out(context, snapshot.status.generation);
    }
    return check_with_service(context, snapshot);
}

void send_remote_logout(CloudRequest request) {
    // No body, but a stated length of zero: a POST without one leaves the
    // service waiting for a body until its read time-out.
    request.set_body(std::string());
    // The answer and any failure to get one change nothing: the device is
    // already signed out.
    if (auto response = std::move(request).send()) response->body.wipe();
}

}  // namespace

Result<AuthStatus> sign_out(const CloudContext& context, std::uint64_t expected) {
    std::optional<Secret> credential;
    AuthStatus status;
    {
        auto state = TRY(context.lock_session());
        if (state->generation != expected) return fail(std::string(kCloudStaleSession));

        std::optional<CheckedAccount> account;
        if (state->session) {
            if (auto checked = check_account_id(state->session->account_id)) account = std::move(*checked);
        }
        if (account) {
            // No secret, or none readable, only means no remote logout.
            if (auto read = read_credential(context.credentials(), *account, context.device_id())) {
                credential = std::move(*read);
            }
        }
        TRY(write_session_file(context.session_file(), std::nullopt));
        if (account) (void)delete_credential(context.credentials(), *account, context.device_id());

        drop_session(*state);
        state->sign_in_unreadable = false;
        status = auth_status_of(*state);
    }

    if (credential) {
        auto request = build_cloud_request(context.http_client(), "POST", "/auth/native/logout", credential->view());
        credential->wipe();
        if (!request) return fail(std::move(request).error());
        send_remote_logout(std::move(*request));
    }

    const AuthStatus now = TRY(read_session_snapshot(context));
    if (now.generation != status.generation) return fail(std::string(kCloudStaleSession));
    return status;
}

Result<StatusCheck> run_cloud_auth_status_task(const CloudContext& context) {
    const AuthStatus first = TRY(read_session_snapshot(context));
    AuthStatus status = TRY(status_answer(context));
    const bool moved = status.generation != first.generation;
    return StatusCheck{std::move(status), moved};
}

}  // namespace pw
