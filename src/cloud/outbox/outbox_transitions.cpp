/*
 * Moves the stored record of one canvas from state to state. The public calls check their
 * arguments, open a transaction, read the record inside it, let a pure apply function judge and
 * change it, then write and commit; a failure on the way returns before the commit. Acknowledge,
 * block and resume share the steps before and after the judgement and also bring the cloud copy's
 * entry in line with the record. Enabling goes the other way and takes its snapshot from the cloud
 * copy.
 */
#include "cloud/outbox/outbox_transitions.h"

#include <utility>

#include "cloud/outbox/canvas_state_rows.h"
#include "cloud/outbox/cloud_workspace.h"
#include "cloud/outbox/outbox_json.h"
#include "cloud/outbox/outbox_rules.h"

namespace pw {
namespace {

// An absent block equals neither value, so an unblocked canvas is not final. An acknowledgement is
// refused on a final block, and a later block cannot replace one.
bool is_final_block(const std::optional<BlockedReason>& blocked) {
    return blocked == BlockedReason::Conflict || blocked == BlockedReason::RemoteDeleted;
}

// Begin, owner check, the cloud copy (none allowed) and the row: what
// acknowledge, block and resume all judge.
struct RowTransaction {
    // Travels with what was read under it, so that the write and the commit happen in the
    // transaction of the read.
    Transaction transaction;
    std::optional<Json> workspace;
    std::optional<CanvasState> state;
};

OutboxResult<RowTransaction> begin_row_transaction(const OutboxHandle& outbox, std::string_view canvas_id) {
    Transaction transaction = TRY(begin_outbox_transaction(outbox.db(), TransactionKind::Immediate));
    TRY(check_outbox_owner(outbox, true));
    CloudCopyAndRow read = TRY(read_cloud_workspace_and_row(outbox, canvas_id));
    return RowTransaction{std::move(transaction), std::move(read.workspace), std::move(read.state)};
}

// Acknowledge, block and resume keep the snapshots of the record they read:
// a new pending mutation takes the latest one.
OutboxResult<CanvasState> finish_row_transaction(const OutboxHandle& outbox, RowTransaction& row, CanvasState next) {
    // Neither the check nor the latest column needs redoing only because no transition that ends
    // here changes `latest`. One that did would need other arguments.
    TRY(write_canvas_state(outbox, next, SnapshotCheck::AlreadyChecked, LatestColumn::Unchanged));
    // Done before the commit, so the record and the cloud copy change together. The workspace is
    // moved out and must not be used from the row afterwards.
    if (row.workspace) TRY(refresh_workspace_entry(outbox, std::move(*row.workspace), next));
    TRY(commit_outbox_transaction(row.transaction));
    return next;
}

}  // namespace

// The two views must not point into the state's own strings: the pending mutation is destroyed
// before they are copied for the last time.
OutboxResult<CanvasState> apply_acknowledgement(std::optional<CanvasState> state, std::string_view mutation_id,
                                                std::string_view revision, RandomSource& random) {
    if (!state) return fail(OutboxError::NotLinked);
    // Judged first, because the first acknowledgement already removed or replaced the pending
    // mutation; a repeated call would otherwise end as a mismatch.
    if (const auto& last = state->last_acknowledgement; last && last->mutation_id == mutation_id) {
        if (last->revision == revision) return std::move(*state);
        return fail(OutboxError::ConflictingResults);
    }
    if (!state->pending || state->pending->mutation_id != mutation_id) return fail(OutboxError::ResponseMismatch);
    if (is_final_block(state->blocked)) return fail(OutboxError::ResolutionRequired);
    // Moved, not copied: the snapshots are the bulk of a record.
    CanvasState next = std::move(*state);
    // Read before the reset below destroys it.
    const std::uint64_t acknowledged = next.pending->local_version;
    next.acknowledged_version = acknowledged;
    next.base_revision = std::string(revision);
    next.pending.reset();
    // Saves made while the mutation was under way are still unsent. With pending version 2 and
    // local version 3, version 3 is queued under a fresh id on the revision just received; with
    // both at 3 nothing is queued and the canvas is in step.
    if (acknowledged < next.local_version) {
        next.pending = PendingMutation{next.account_id, next.canvas_id, random_uuid_v4(random), next.local_version,
                                       std::string(revision), next.latest};
    }
    // Only a login, quota or error block can still be here, as final ones were turned away above.
    next.blocked.reset();
    next.last_acknowledgement = Acknowledgement{std::string(mutation_id), std::string(revision)};
    return next;
}

OutboxResult<CanvasState> apply_block(std::optional<CanvasState> state, std::string_view mutation_id,
                                      BlockedReason reason) {
    if (!state) return fail(OutboxError::NotLinked);
    if (!state->pending || state->pending->mutation_id != mutation_id) return fail(OutboxError::ResponseMismatch);
    CanvasState next = std::move(*state);
    // A final block stays and the call still succeeds, so the caller must read the reason from the
    // answer. The pending mutation is kept in either case.
    if (!is_final_block(next.blocked)) next.blocked = reason;
    return next;
}

OutboxResult<CanvasState> apply_resume(std::optional<CanvasState> state, BlockedReason reason) {
    if (!state) return fail(OutboxError::NotLinked);
    // An unblocked canvas is refused too, as an absent block differs from every reason. Whether a
    // reason may be lifted at all is not asked here; resume_canvas does that first.
    if (state->blocked != reason) return fail(OutboxError::OtherRecoveryRequired);
    CanvasState next = std::move(*state);
    next.blocked.reset();
    return next;
}

OutboxResult<void> refresh_workspace_entry(const OutboxHandle& outbox, Json workspace, const CanvasState& state) {
    const auto projects = workspace.find("projects");
    if (projects == workspace.end() || !projects->is_array()) return fail(OutboxError::StoredDataInvalid);
    // Points into `workspace`, so assigning through it edits the copy that is written below.
    Json* entry = find_project_by_id(*projects, state.local_project_id);
    // The stored copy was written through prepare_cloud_workspace_json; with
    // its entry unchanged, writing it again would store the same text.
    if (!entry || json_equal(*entry, state.latest.project)) return {};
    *entry = state.latest.project;
    const std::string text = TRY(prepare_cloud_workspace_json(workspace));
    return write_cloud_workspace(outbox, text);
}

OutboxResult<CanvasState> enable_canvas(const OutboxHandle& outbox, std::string_view canvas_id, RandomSource& random) {
    TRY(parse_outbox_identifier(canvas_id));
    Transaction transaction = TRY(begin_outbox_transaction(outbox.db(), TransactionKind::Immediate));
    TRY(check_outbox_owner(outbox, true));
    const auto workspace = TRY(read_cloud_workspace(outbox));
    if (!workspace) return fail(OutboxError::NotLinked);
    const auto projects = workspace->find("projects");
    if (projects == workspace->end() || !projects->is_array()) return fail(OutboxError::StoredDataInvalid);
    const Json* project = find_project_by_id(*projects, canvas_id);
    if (!project) return fail(OutboxError::NotLinked);
    // The canvas may already have a row under another id, found by its local project; that row is
    // then carried on instead of starting a second one.
    const auto linked = TRY(find_canvas_by_local_project(outbox, canvas_id));
    const std::string row_id = linked ? *linked : std::string(canvas_id);
    const auto current = TRY(read_canvas_state(outbox.db(), row_id, outbox.account_id()));
    DescriptionSnapshot snapshot = TRY(validate_cloud_description(*project));
    const CanvasState next =
        TRY(apply_local_snapshot(current, row_id, std::move(snapshot), outbox.account_id(), random));
    // Written without the shortcuts of finish_row_transaction, since `latest` may be new here. The
    // cloud copy needs no refresh: the snapshot was just taken from it.
    TRY(write_canvas_state(outbox, next));
    TRY(commit_outbox_transaction(transaction));
    return next;
}

OutboxResult<CanvasState> acknowledge_mutation(const OutboxHandle& outbox, std::string_view canvas_id,
                                               std::string_view mutation_id, std::string_view revision,
                                               RandomSource& random) {
    // Mutation, revision, canvas: the order decides which error a call with several bad arguments
    // gets, and all three are judged before the transaction begins.
    TRY(parse_outbox_identifier(mutation_id));
    TRY(check_cloud_revision(revision));
    TRY(parse_outbox_identifier(canvas_id));
    RowTransaction row = TRY(begin_row_transaction(outbox, canvas_id));
    CanvasState next = TRY(apply_acknowledgement(std::move(row.state), mutation_id, revision, random));
    return finish_row_transaction(outbox, row, std::move(next));
}

OutboxResult<CanvasState> block_mutation(const OutboxHandle& outbox, std::string_view canvas_id,
                                         std::string_view mutation_id, BlockedReason reason) {
    TRY(parse_outbox_identifier(mutation_id));
    TRY(parse_outbox_identifier(canvas_id));
    RowTransaction row = TRY(begin_row_transaction(outbox, canvas_id));
    CanvasState next = TRY(apply_block(std::move(row.state), mutation_id, reason));
    return finish_row_transaction(outbox, row, std::move(next));
}

// "error" too: a one-off refusal must not keep a canvas on this device for good; the user's
// retry lifts it.
bool is_resumable(BlockedReason reason) {
    return reason == BlockedReason::NeedsLogin || reason == BlockedReason::QuotaExceeded || reason == BlockedReason::Error;
}

OutboxResult<CanvasState> resume_canvas(const OutboxHandle& outbox, std::string_view canvas_id, BlockedReason reason) {
    // Comes first, so a reason that no resume lifts is refused without opening a transaction.
    if (!is_resumable(reason)) return fail(OutboxError::OtherRecoveryRequired);
    TRY(parse_outbox_identifier(canvas_id));
    RowTransaction row = TRY(begin_row_transaction(outbox, canvas_id));
    CanvasState next = TRY(apply_resume(std::move(row.state), reason));
    return finish_row_transaction(outbox, row, std::move(next));
}

}  // namespace pw
