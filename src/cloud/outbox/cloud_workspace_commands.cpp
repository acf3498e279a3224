/*
 * Connects the workspace load and save and the canvas commands to the account's outbox. Commands
 * that move a canvas row go through run_transition_task, which answers with that row's state.
 * Adopt and resolve go through run_rewrite_task, which answers with a fresh load of the workspace.
 * The handlers copy the options, but those hold only a pointer to the random source, so the source
 * must outlive the dispatcher and the returned work.
 */
#include "cloud/outbox/cloud_workspace_commands.h"

#include <string>
#include <utility>

#include "cloud/outbox/adopt.h"
#include "cloud/outbox/cloud_workspace.h"
#include "cloud/outbox/live_bindings.h"
#include "cloud/outbox/outbox_commands.h"
#include "cloud/outbox/outbox_records.h"
#include "cloud/outbox/outbox_transitions.h"

namespace pw {
namespace {

using Transition = std::function<OutboxResult<CanvasState>(const OutboxHandle&)>;

// The rows belong to the cloud workspace: a local-mode scope has no cloud
// session to work under, even with an account signed in.
Result<void> require_cloud_mode(const CapturedScope& captured) {
    if (captured.scope.mode != WorkspaceMode::Cloud) return fail(std::string(kCloudSessionRequired));
    return {};
}

// The mode is checked before the task begins, so a local scope is refused without opening a
// database. The task object lives until the return expression is finished, so the transition runs
// on an open outbox and its answer is serialized before the session is released.
Result<CommandOutput> run_transition_task(const CapturedScope& captured, const CloudStoreOptions& options,
                                          const Transition& transition,
                                          AnswerSnapshots snapshots = AnswerSnapshots::Included) {
    TRY(require_cloud_mode(captured));
    const OutboxTask task = TRY(begin_outbox_task(captured, options.open));
    return JsonText{serialize_canvas_state_answer(TRY(with_outbox_text(transition(task.outbox))), snapshots)};
}

// The sync engine only waits for its acknowledgement or block to be stored.
AnswerSnapshots snapshots_arg(const TaskContext& task) {
    // A missing flag counts as false, so callers get snapshots unless they explicitly pass true.
    return task.args.optional_bool("withoutSnapshots").value_or(false) ? AnswerSnapshots::Omitted
                                                                       : AnswerSnapshots::Included;
}

// Adopt and resolve answer the cloud copy read back after their commit.
Result<CommandOutput> run_rewrite_task(const CapturedScope& captured, const CloudStoreOptions& options,
                                       const std::function<OutboxResult<void>(const OutboxHandle&)>& rewrite) {
    // The guard is declared outside the inner block because it has to cover two connections in
    // turn: the one the rewrite uses and the one the load opens afterwards.
    const SessionGuard session = TRY(pass_cloud_task_gate(captured));
    {
        // The inner block closes this connection before the load below opens its own on the same
        // folder and account.
        const OutboxHandle outbox =
            TRY(open_outbox_database(captured.context->data_folder(), *captured.scope.account_id, options.open));
        TRY(with_outbox_text(rewrite(outbox)));
    }
    // The rewrite is already committed here, so an error from this load reaches the caller without
    // undoing it.
    const WorkspaceLoad load =
        TRY(load_cloud_workspace(captured.context->data_folder(), *captured.scope.account_id, options.open));
    return JsonText{write_workspace_load(load)};
}

// The parsed name is dereferenced directly, so the argument must be a known reason by the time a
// handler calls this.
BlockedReason reason_arg(const TaskContext& task) { return *blocked_reason_from_name(task.args.text("reason")); }

// Adapts a rewrite that needs the task's arguments to the outbox-only callback that
// run_rewrite_task takes. Outside cloud mode it answers kCloudWorkspaceRequired, whereas the
// transition commands answer kCloudSessionRequired.
template <class Rewrite>
TaskHandler cloud_rewrite_handler(CloudStoreOptions options, Rewrite rewrite) {
    // The options and the rewrite are captured by value because the handler is called long after
    // this function returns. The inner lambda may capture by reference, as it runs before
    // run_rewrite_task returns.
    return [options, rewrite](TaskContext& task) -> Result<CommandOutput> {
        if (task.scope->scope.mode != WorkspaceMode::Cloud) return fail(std::string(kCloudWorkspaceRequired));
        return run_rewrite_task(*task.scope, options, [&](const OutboxHandle& outbox) {
            return rewrite(task, outbox);
        });
    };
}

}  // namespace

Result<WorkspaceLoad> run_cloud_load_task(const CapturedScope& captured, const CloudStoreOptions& options) {
    // Held until the load returns, so the session cannot be released while the load has its
    // connection open.
    const SessionGuard session = TRY(pass_cloud_task_gate(captured));
    return load_cloud_workspace(captured.context->data_folder(), *captured.scope.account_id, options.open);
}

Result<void> run_cloud_save_task(const CapturedScope& captured, const Json& workspace,
                                 const CloudStoreOptions& options) {
    const OutboxTask task = TRY(begin_outbox_task(captured, options.open));
    // The random source is needed even for a plain save: changed content in a linked canvas with
    // nothing queued gets a new mutation id.
    return with_outbox_text(save_cloud_workspace(task.outbox, workspace, std::nullopt, *options.random));
}

CloudWorkspaceWork cloud_workspace_work(CloudStoreOptions options) {
    CloudWorkspaceWork work;
    work.load = [options](const AppState&, const CapturedScope& scope) -> Result<CommandOutput> {
        return JsonText{write_workspace_load(TRY(run_cloud_load_task(scope, options)))};
    };
    work.save = [options](const AppState&, const CapturedScope& scope, const Json& workspace) -> Result<CommandOutput> {
        TRY(run_cloud_save_task(scope, workspace, options));
        // A successful save carries no data and answers JSON null, which callers can tell from an
        // error object.
        return Json(nullptr);
    };
    return work;
}

void add_cloud_transition_commands(Dispatcher& dispatcher, CloudStoreOptions options) {
    dispatcher.add_task("cloud_outbox_enable", [options](TaskContext& task) -> Result<CommandOutput> {
        return run_transition_task(*task.scope, options, [&](const OutboxHandle& outbox) {
            return enable_canvas(outbox, task.args.text("canvasId"), *options.random);
        });
    });
    dispatcher.add_task("cloud_outbox_ack", [options](TaskContext& task) -> Result<CommandOutput> {
        return run_transition_task(*task.scope, options, [&](const OutboxHandle& outbox) {
            return acknowledge_mutation(outbox, task.args.text("canvasId"), task.args.text("mutationId"),
                                        task.args.text("revision"), *options.random);
        }, snapshots_arg(task));
    });
    dispatcher.add_task("cloud_outbox_block", [options](TaskContext& task) -> Result<CommandOutput> {
        return run_transition_task(*task.scope, options, [&](const OutboxHandle& outbox) {
            return block_mutation(outbox, task.args.text("canvasId"), task.args.text("mutationId"), reason_arg(task));
        }, snapshots_arg(task));
    });
    dispatcher.add_task("cloud_outbox_resume", [options](TaskContext& task) -> Result<CommandOutput> {
        // A reason no resume lifts is refused before the outbox is opened.
        if (!is_resumable(reason_arg(task))) {
            TRY(require_cloud_mode(*task.scope));
            TRY(pass_cloud_task_gate(*task.scope));
            // The error is wrapped as an outbox result so that it gets the same text as one
            // returned by a transition.
            return with_outbox_text(OutboxResult<CommandOutput>(fail(OutboxError::OtherRecoveryRequired)));
        }
        return run_transition_task(*task.scope, options, [&](const OutboxHandle& outbox) {
            return resume_canvas(outbox, task.args.text("canvasId"), reason_arg(task));
        });
    });
    dispatcher.add_task("cloud_outbox_adopt",
                        cloud_rewrite_handler(options, [](const TaskContext& task, const OutboxHandle& outbox) {
                            return adopt_remote_canvas(outbox, task.args.text("canvasId"), task.args.json("project"),
                                                       task.args.text("revision"));
                        }));
    dispatcher.add_task("cloud_outbox_resolve_conflict",
                        cloud_rewrite_handler(options, [options](const TaskContext& task, const OutboxHandle& outbox) {
                            // Only an explicit false drops the local version; leaving keepLocal
                            // out keeps it as a copy.
                            const LocalVersion keep = task.args.optional_bool("keepLocal").value_or(true)
                                             ? LocalVersion::KeepAsCopy
                                             : LocalVersion::Drop;
                            return resolve_canvas_conflict(outbox, task.args.text("canvasId"),
                                                           task.args.json("project"), task.args.text("revision"),
                                                           *options.random, task.scope->context->clock(), keep);
                        }));
    add_live_binding_commands(dispatcher, options.open);
}

}  // namespace pw
