/*
 * Registers the sign-in, status and sign-out commands as dispatcher tasks that pass their
 * arguments to the cloud functions and write the result as a reply. Sign-out, and a status check
 * that moved the generation, also empty the clipboard memory before they answer.
 */
#include "cloud/session_commands.h"

#include "cloud/auth_metadata.h"
#include "cloud/auth_status.h"
#include "cloud/sign_in.h"
#include "core/secret.h"

namespace pw {
namespace {

// Answers an AuthStatus after a change of generation: what was copied under
// the old generation must not be pasted into the new workspace.
Result<CommandOutput> answer_after_generation_change(const AppState& app, const AuthStatus& status) {
    // By now the generation has already changed. If the clipboard lock is poisoned, the caller
    // gets that error in place of the status, but the change stands.
    TRY(clear_clipboard_memory(app));
    return write_auth_status(status);
}

}  // namespace

Result<void> clear_clipboard_memory(const AppState& app) {
    // The argument is the error the caller gets when the lock is poisoned.
    auto slot = TRY(app.clipboard->lock(kCloudStateFailed));
    slot->memory.reset();
    return {};
}

void add_session_commands(Dispatcher& dispatcher) {
    dispatcher.add_task("cloud_auth_metadata", [](TaskContext& task) -> Result<CommandOutput> {
        return TRY(cloud_auth_metadata(task.cloud));
    });
    dispatcher.add_task("cloud_auth_request", [](TaskContext& task) -> Result<CommandOutput> {
        return write_otp_challenge(TRY(run_cloud_auth_request_task(*task.cloud, task.args.text("email"))));
    });
    // Signing in by code or by password leaves the clipboard memory alone, as the local workspace
    // stays open.
    dispatcher.add_task("cloud_auth_verify", [](TaskContext& task) -> Result<CommandOutput> {
        return write_auth_status(
            TRY(run_cloud_auth_verify_task(*task.cloud, task.args.text("challenge"), task.args.text("token"))));
    });
    dispatcher.add_task("cloud_auth_password", [](TaskContext& task) -> Result<CommandOutput> {
        return write_auth_status(TRY(run_cloud_auth_password_task(*task.cloud, task.args.text("email"),
                                                                  Secret(task.args.text("password")))));
    });
    dispatcher.add_task("cloud_auth_status", [](TaskContext& task) -> Result<CommandOutput> {
        const StatusCheck check = TRY(run_cloud_auth_status_task(*task.cloud));
        if (check.generation_moved) return answer_after_generation_change(task.app, check.status);
        return write_auth_status(check.status);
    });
    dispatcher.add_task("cloud_auth_logout", [](TaskContext& task) -> Result<CommandOutput> {
        // The table makes the key required, so the reader has set it.
        const AuthStatus status = TRY(sign_out(*task.cloud, *task.args.generation));
        return answer_after_generation_change(task.app, status);
    });
}

}  // namespace pw
