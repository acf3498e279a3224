#pragma once
// cloud_workspace_select: makes the local or the account's cloud workspace
// the active one and answers it loaded. The check, the store opening, the
// load and the install run under one holding of the session lock, so other
// commands see the old mode or the new one with its workspace loaded; a
// change of mode raises the generation by one, a reload keeps it.

#include <cstdint>

#include "cloud/cloud_context.h"
#include "cloud/outbox/outbox_database.h"
#include "commands/app_state.h"
#include "commands/dispatcher.h"
#include "core/result.h"
#include "storage/local_store.h"
#include "storage/workspace_storage.h"

namespace pw {

struct WorkspaceSelectOptions {
    OutboxOpenOptions outbox;
    LocalStoreOptions account_store;
};

// The account's store opened in its folder, for a session state whose lock
// the caller holds: "cloud_session_required" without a live session, the
// account id's error, "cloud_storage_failed" when the folders cannot be
// prepared, or the store's own error text.
Result<std::shared_ptr<AccountStore>> open_account_store(const CloudContext& context, const SessionState& state,
                                                         const LocalStoreOptions& options);

// A change of mode: the handle installed (none for local), the generation one higher.
void install_workspace_mode(SessionState& state, WorkspaceMode mode, std::shared_ptr<AccountStore> handle);

// The workspace of `mode` for the scope: the cloud copy of the scope's
// account, or the local store's document.
Result<WorkspaceLoad> load_selected_workspace(WorkspaceMode mode, const WorkspaceScope& scope, const AppState& app,
                                              const CloudContext& context, const OutboxOpenOptions& options = {});

// The answer: the WorkspaceLoad keys with generation, mode and accountId.
Result<JsonText> run_cloud_workspace_select_task(const AppState& app, const CloudContext& context,
                                                 WorkspaceMode mode, std::uint64_t expected_generation,
                                                 const WorkspaceSelectOptions& options = {});

void add_workspace_select_command(Dispatcher& dispatcher, WorkspaceSelectOptions options = {});

}  // namespace pw
