/*
 * Switches the session between the local workspace and the account's cloud copy, or reloads the
 * one already active. The task takes the session lock, compares the caller's generation, opens the
 * account store when the mode becomes cloud, loads the workspace and only then writes the new mode
 * into the session state. Every step that can fail under the lock comes before that write, so an
 * error there leaves mode, generation and store handle as they were. The clipboard memory is
 * cleared and the JSON answer written after the lock is released.
 */
#include "cloud/workspace_select.h"

#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <utility>

#include "cloud/auth_status.h"
#include "cloud/outbox/cloud_workspace.h"
#include "cloud/session_commands.h"

namespace pw {
namespace {

namespace fs = std::filesystem;

// The end is exclusive: when the clock equals expires_at the session already counts as expired.
bool session_live(const SessionState& state, const CloudContext& context) {
    return state.session && context.clock().unix_seconds() < state.session->expires_at;
}

Result<WorkspaceLoad> load_local(const AppState& app) {
    auto slot = TRY(app.store->lock(kCloudStorageFailed));
    const StoreSlot& store = *slot;
    // Two layers can fail: the lock itself, and the slot, which holds an error in place of the
    // store when start-up could not provide it.
    if (!store) return fail(store.error());
    return load_local_workspace(**store);
}

// The account folder under an environment folder that must already be a
// plain folder; only the levels below it are made here.
Result<fs::path> prepare_account_folder(const CloudContext& context, const CheckedAccount& account) {
    if (!ensure_outbox_dir(context.environment_folder())) return fail(std::string(kCloudStorageFailed));
    const fs::path folder = outbox_account_dir(context.data_folder(), account);
    // EEXIST says only that something has this name, perhaps a file or a link, so the check below
    // decides whether it can be used.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return fail(std::string(kCloudStorageFailed));
    if (!check_plain_directory(folder, true)) return fail(std::string(kCloudStorageFailed));
    return folder;
}

// Relies on the load being written as a JSON object with at least one key and the brace as its
// last character: {"a":1} is cut to {"a":1 and becomes
// {"a":1,"generation":2,"mode":"local","accountId":null}.
std::string select_answer(const WorkspaceLoad& load, const AuthStatus& status) {
    std::string text = write_workspace_load(load);
    text.pop_back();  // the closing brace; the three keys follow
    text += ",\"generation\":" + std::to_string(status.generation);
    text += ",\"mode\":" + Json(std::string(workspace_mode_text(status.mode))).dump();
    text += ",\"accountId\":" + (status.account_id ? Json(*status.account_id).dump() : std::string("null"));
    return text + "}";
}

struct Selected {
    WorkspaceLoad load;
    AuthStatus status;
};

Result<Selected> select_under_session_lock(const AppState& app, const CloudContext& context, WorkspaceMode mode,
                                           std::uint64_t expected, const WorkspaceSelectOptions& options) {
    // The session can change between this check and the lock below, so the generation is compared
    // again once the lock is held.
    const WorkspaceScope scope = TRY(check_workspace_scope(context, expected));
    SessionGuard state = TRY(context.lock_session());
    if (state->generation != expected) return fail(std::string(kCloudStaleSession));
    // A reload installs nothing: the generation stays, so commands prepared under it remain valid,
    // and the open account store is kept.
    if (mode == state->mode) {
        WorkspaceLoad load = TRY(load_selected_workspace(mode, scope, app, context, options.outbox));
        return Selected{std::move(load), auth_status_of(*state)};
    }
    std::shared_ptr<AccountStore> handle;
    if (mode == WorkspaceMode::Cloud) handle = TRY(open_account_store(context, *state, options.account_store));
    // A failed load drops the store just opened; nothing was installed.
    WorkspaceLoad load = TRY(load_selected_workspace(mode, scope, app, context, options.outbox));
    // The status is read after the install and so reports the raised generation.
    install_workspace_mode(*state, mode, std::move(handle));
    return Selected{std::move(load), auth_status_of(*state)};
}

}  // namespace

Result<std::shared_ptr<AccountStore>> open_account_store(const CloudContext& context, const SessionState& state,
                                                         const LocalStoreOptions& options) {
    // Must come first, since the next line dereferences state.session.
    if (!session_live(state, context)) return fail(std::string(kCloudSessionRequired));
    const CheckedAccount account = TRY(check_account_id(state.session->account_id));
    const fs::path folder = TRY(prepare_account_folder(context, account));
    std::shared_ptr<LocalStore> store = TRY(open_local_store(folder, options));
    return std::make_shared<AccountStore>(folder, AccountStore::Slot(std::move(store)));
}

// The caller holds the session lock. Raising the generation makes work prepared earlier stale:
// once 1 has become 2, a save that names 1 is refused.
void install_workspace_mode(SessionState& state, WorkspaceMode mode, std::shared_ptr<AccountStore> handle) {
    state.cloud_store = std::move(handle);
    state.mode = mode;
    state.generation += 1;
    state.kept_credential.reset();
}

Result<WorkspaceLoad> load_selected_workspace(WorkspaceMode mode, const WorkspaceScope& scope, const AppState& app,
                                              const CloudContext& context, const OutboxOpenOptions& options) {
    if (mode == WorkspaceMode::Local) return load_local(app);
    if (!scope.account_id) return fail(std::string(kCloudSessionRequired));
    return load_cloud_workspace(context.data_folder(), *scope.account_id, options);
}

Result<JsonText> run_cloud_workspace_select_task(const AppState& app, const CloudContext& context,
                                                 WorkspaceMode mode, std::uint64_t expected_generation,
                                                 const WorkspaceSelectOptions& options) {
    // An error returns here, before the clipboard is cleared, so a failed switch keeps the
    // remembered copy.
    const Selected selected = TRY(select_under_session_lock(app, context, mode, expected_generation, options));
    // Copies made in the workspace left (or reloaded) must not paste into it.
    TRY(clear_clipboard_memory(app));
    return JsonText{select_answer(selected.load, selected.status)};
}

void add_workspace_select_command(Dispatcher& dispatcher, WorkspaceSelectOptions options) {
    dispatcher.add_task("cloud_workspace_select", [options](TaskContext& task) -> Result<CommandOutput> {
        return TRY(run_cloud_workspace_select_task(task.app, *task.cloud, task.args.workspace_mode("mode"),
                                                   *task.args.generation, options));
    });
}

}  // namespace pw
