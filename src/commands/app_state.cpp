/*
 * Leads commands to the shared state: a scope is captured first, checked again when the task
 * starts, and the local store is then handed out with the session and store locks held. It also
 * keeps the one canvas id waiting to be opened.
 */
#include "commands/app_state.h"

namespace pw {

Result<CapturedScope> capture_workspace_scope(const AppState& app, std::optional<std::uint64_t> expected) {
    if (!app.data_context) return fail(app.data_context.error());
    std::shared_ptr<CloudContext> context = *app.data_context;
    WorkspaceScope scope = TRY(check_workspace_scope(*context, expected));
    return CapturedScope{std::move(context), std::move(scope)};
}

Result<std::shared_ptr<CloudContext>> get_cloud_context(const AppState& app) { return app.cloud_context; }

Result<LocalStoreTask> begin_local_store_task(const AppState& app, const CapturedScope& captured) {
    SessionGuard session = TRY(recheck_workspace_scope(*captured.context, captured.scope));
    StoreGuard store = TRY(app.store->lock(kStoreTaskInterrupted));
    if (!*store) return fail(store->error());
    return LocalStoreTask{std::move(session), std::move(store)};
}

void PendingOpenCanvas::put(std::string canvas_id) {
    // A newer id replaces one not yet taken; when the lock cannot be had, the id is dropped
    // without an error.
    auto slot = slot_.lock("");
    if (slot) **slot = std::move(canvas_id);
}

std::optional<std::string> PendingOpenCanvas::take() {
    auto slot = slot_.lock("");
    if (!slot) return std::nullopt;
    return std::exchange(**slot, std::nullopt);
}

}  // namespace pw
