#include "storage/workspace_commands.h"

#include <string>
#include <utility>

#include <simdjson.h>

#include "storage/canonical_json.h"
#include "storage/local_store.h"
#include "storage/workspace_document.h"
#include "storage/workspace_storage.h"

namespace pw {
namespace {

bool in_cloud_mode(const TaskContext& task) { return task.scope->scope.mode == WorkspaceMode::Cloud; }

// The local task: the scope re-checked and the store locked (session lock
// first, store lock second, released in reverse order) around the work.
template <class Work>
Result<CommandOutput> run_local(const AppState& app, const CapturedScope& scope, Work&& work) {
    LocalStoreTask held = TRY(begin_local_store_task(app, scope));
    return work(held.local_store());
}

// Load, save and checkpoint take the scope a second time before local work:
// a switch to cloud mode in between must not reach the local store.
Result<CapturedScope> local_scope_again(const TaskContext& task) {
    CapturedScope again = TRY(capture_workspace_scope(task.app, task.args.generation));
    if (again.scope.mode == WorkspaceMode::Cloud) return fail(std::string(kCloudLocalBackupUnavailable));
    return again;
}

Result<CommandOutput> null_output(Result<void> outcome) {
    TRY(outcome);
    return Json(nullptr);
}

TaskHandler load_handler(CloudWorkspaceWork cloud) {
    return [cloud = std::move(cloud)](TaskContext& task) -> Result<CommandOutput> {
        if (in_cloud_mode(task)) {
            if (!cloud.load) return fail(std::string(kCloudTaskFailed));
            return cloud.load(task.app, *task.scope);
        }
        const CapturedScope scope = TRY(local_scope_again(task));
        return run_local(task.app, scope, [](LocalStore& store) -> Result<CommandOutput> {
            return JsonText{write_workspace_load(TRY(load_local_workspace(store)))};
        });
    };
}

// The rules and the stored form, read from the call's body in place.
Result<CheckedWorkspace> checked_argument(const TaskContext& task) {
    if (const JsonMember* member = task.args.json_member("workspace")) {
        return check_workspace_value(member->body->root_member(member->position), member->body->text_size());
    }
    const Json& workspace = task.args.json("workspace");
    TRY(validate_workspace(workspace));
    return CheckedWorkspace{write_canonical_json(workspace), 0};
}

TaskHandler save_handler(CloudWorkspaceWork cloud, bool checkpoint) {
    return [cloud = std::move(cloud), checkpoint](TaskContext& task) -> Result<CommandOutput> {
        if (in_cloud_mode(task)) {
            // A checkpoint of the cloud copy is a plain save: no snapshots there.
            if (!cloud.save) return fail(std::string(kCloudTaskFailed));
            return cloud.save(task.app, *task.scope, task.args.json("workspace"));
        }
        const CapturedScope scope = TRY(local_scope_again(task));
        return run_local(task.app, scope, [&](LocalStore& store) -> Result<CommandOutput> {
            CheckedWorkspace workspace = TRY(checked_argument(task));
            return null_output(checkpoint ? checkpoint_local_workspace(store, std::move(workspace))
                                          : save_local_workspace(store, std::move(workspace), SnapshotRule::OncePerMinute));
        });
    };
}

// Backups exist only in the local store.
template <class Work>
TaskHandler backup_handler(Work work) {
    return [work = std::move(work)](TaskContext& task) -> Result<CommandOutput> {
        if (in_cloud_mode(task)) return fail(std::string(kCloudLocalBackupUnavailable));
        return run_local(task.app, *task.scope, [&](LocalStore& store) { return work(task, store); });
    };
}

}  // namespace

void add_workspace_commands(Dispatcher& dispatcher, CloudWorkspaceWork cloud) {
    dispatcher.add_task("load_workspace", load_handler(cloud));
    dispatcher.add_task("save_workspace", save_handler(cloud, false));
    dispatcher.add_task("checkpoint_workspace", save_handler(cloud, true));
    dispatcher.add_task("list_backups",
                        backup_handler([](const TaskContext&, LocalStore& store) -> Result<CommandOutput> {
                            return JsonText{write_backup_entries(TRY(list_local_backups(store)))};
                        }));
    dispatcher.add_task("restore_backup",
                        backup_handler([](const TaskContext& task, LocalStore& store) -> Result<CommandOutput> {
                            const Json restored = TRY(restore_local_backup(store, task.args.int64("id")));
                            return JsonText{write_canonical_json(restored)};
                        }));
}

}  // namespace pw
