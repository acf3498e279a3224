#pragma once
// The cloud-mode bodies of load_workspace, save_workspace and
// checkpoint_workspace, and the six commands that move one canvas row:
// cloud_outbox_enable, _ack, _block, _resume, _adopt and _resolve_conflict,
// with the two live-binding commands beside them.
// Every task passes the session gate and keeps the session lock until its
// outbox connection is closed.

#include <string_view>

#include "cloud/outbox/outbox_database.h"
#include "commands/app_state.h"
#include "commands/dispatcher.h"
#include "core/json.h"
#include "core/random.h"
#include "core/result.h"
#include "storage/workspace_commands.h"
#include "storage/workspace_storage.h"

namespace pw {

inline constexpr std::string_view kCloudWorkspaceRequired = "cloud_workspace_required";

struct CloudStoreOptions {
    OutboxOpenOptions open;
    RandomSource* random = &system_random();  // new mutation and canvas ids
};

Result<WorkspaceLoad> run_cloud_load_task(const CapturedScope& captured, const CloudStoreOptions& options = {});
Result<void> run_cloud_save_task(const CapturedScope& captured, const Json& workspace,
                                 const CloudStoreOptions& options = {});

// What add_workspace_commands runs in cloud mode.
CloudWorkspaceWork cloud_workspace_work(CloudStoreOptions options = {});

void add_cloud_transition_commands(Dispatcher& dispatcher, CloudStoreOptions options = {});

}  // namespace pw
