#pragma once
// The five workspace commands of the web UI: load_workspace, save_workspace,
// checkpoint_workspace, list_backups and restore_backup. The dispatcher has
// already read the arguments and taken the workspace scope; the scope's mode
// routes the work to the local store or to the account's cloud copy.

#include <functional>

#include "commands/app_state.h"
#include "commands/dispatcher.h"
#include "core/json.h"
#include "core/result.h"

namespace pw {

// The cloud-mode work of load, save and checkpoint, run with the accepted
// scope. It belongs to the outbox; until that is given, cloud mode answers
// "cloud_task_failed" (the cloud task cannot run).
struct CloudWorkspaceWork {
    std::function<Result<CommandOutput>(const AppState&, const CapturedScope&)> load;
    std::function<Result<CommandOutput>(const AppState&, const CapturedScope&, const Json& workspace)> save;
};

void add_workspace_commands(Dispatcher& dispatcher, CloudWorkspaceWork cloud = {});

}  // namespace pw
