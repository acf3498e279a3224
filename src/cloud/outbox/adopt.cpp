/*
 * Each entry point checks its arguments first, then opens an immediate transaction, confirms the
 * outbox owner and reads the canvas row and the cloud workspace. The new state is built in memory:
 * the project array is edited, the header is settled over the result, and the text is prepared
 * before the workspace is written. Every refusal returns ahead of the commit at the end, so
 * workspace text and canvas rows change together or not at all. Adopting demands a canvas with
 * nothing pending or blocked, while resolving demands a pending change blocked by a conflict.
 */
#include "cloud/outbox/adopt.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "cloud/outbox/canvas_state_rows.h"
#include "cloud/outbox/cloud_workspace.h"
#include "cloud/outbox/outbox_rules.h"
#include "storage/timestamps.h"
#include "storage/workspace_document.h"

namespace pw {
namespace {

// Lowest schemaVersion written here; a workspace whose content needs a later format keeps the
// higher number.
constexpr int kCloudSchemaFloor = 3;

Json default_cloud_workspace(const std::string& active_id) {
    return Json{{"schemaVersion", kCloudSchemaFloor}, {"activeProjectId", active_id}, {"projects", Json::array()}};
}

// The result points into workspace, so edits through it land there; a missing or non-array member
// is refused rather than created.
OutboxResult<Json*> projects_of(Json& workspace) {
    const auto projects = workspace.find("projects");
    if (projects == workspace.end() || !projects->is_array()) return fail(OutboxError::StoredDataInvalid);
    return &*projects;
}

// Call this after the projects are edited, because the version is computed from the workspace as
// it stands. A stored 2 with plain content becomes 3.
void settle_workspace_header(Json& workspace, const std::string& active_id) {
    workspace["schemaVersion"] = std::max(kCloudSchemaFloor, canvas_format_version(workspace));
    workspace["activeProjectId"] = active_id;
}

// Refuses at the limit instead of passing it, so the highest version handed out is
// kMaxLocalVersion itself.
OutboxResult<std::uint64_t> bumped(std::uint64_t version) {
    if (version >= kMaxLocalVersion) return fail(OutboxError::VersionLimit);
    return version + 1;
}

// A synced row at the server's revision.
CanvasState synced_row(const OutboxHandle& outbox, std::string_view canvas_id, const std::string& project_id,
                       std::uint64_t version, std::string_view revision, DescriptionSnapshot snapshot) {
    CanvasState state;
    state.account_id = outbox.account_id();
    state.canvas_id = std::string(canvas_id);
    state.local_project_id = project_id;
    state.local_version = version;
    // Equal versions, with pending and blocked left unset, say that nothing waits to be sent.
    // Writing such a row over a conflicted one is what ends the conflict.
    state.acknowledged_version = version;
    state.base_revision = std::string(revision);
    state.latest = std::move(snapshot);
    return state;
}

// An id no project, canvas row or linked project uses yet.
OutboxResult<std::string> fresh_canvas_id(const OutboxHandle& outbox, const Json& projects, RandomSource& random) {
    // Repeats until an id is free in every role; a failed lookup ends the loop with its error.
    // Canvas id and linked project id are looked up separately because adopting does not require
    // them to be equal.
    while (true) {
        std::string id = random_uuid_v4(random);
        if (find_project_by_id(projects, id)) continue;
        if (TRY(read_canvas_state(outbox.db(), id, outbox.account_id()))) continue;
        if (TRY(find_canvas_by_local_project(outbox, id))) continue;
        return id;
    }
}

OutboxResult<Json> local_copy_of(const Json& local, const std::string& id, const Clock& clock) {
    const auto name = local.find("name");
    if (name == local.end() || !name->is_string()) return fail(OutboxError::StoredDataInvalid);
    Json copy = local;
    // The suffix takes 13 bytes, so a name cut to 587 bytes ends at 600 at most.
    copy["name"] = std::string(utf8_prefix(name->get_ref<const std::string&>(), kMaxLocalCopyNameBytes)) +
                   std::string(kLocalCopySuffix);
    copy["id"] = id;
    const std::string now = now_timestamp(clock);
    copy["createdAt"] = now;
    copy["updatedAt"] = now;
    return copy;
}

}  // namespace

std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes) {
    if (text.size() <= max_bytes) return text;
    // text[end] is the first byte left out, and is in range because the text is longer than
    // max_bytes. For "ab画" with a limit of 4, end steps from 4 over two continuation bytes to 2,
    // giving "ab".
    std::size_t end = max_bytes;
    // Back off continuation bytes so the cut lands before a lead byte.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

OutboxResult<void> adopt_remote_canvas(const OutboxHandle& outbox, std::string_view canvas_id, const Json& project,
                                       std::string_view revision) {
    TRY(parse_outbox_identifier(canvas_id));
    TRY(check_cloud_revision(revision));
    DescriptionSnapshot snapshot = TRY(validate_cloud_description(project));
    const auto id_member = project.find("id");
    if (id_member == project.end() || !id_member->is_string()) return fail(OutboxError::InvalidDescription);
    const std::string project_id = id_member->get<std::string>();

    Transaction transaction = TRY(begin_outbox_transaction(outbox.db(), TransactionKind::Immediate));
    TRY(check_outbox_owner(outbox, true));
    const auto row = TRY(read_canvas_state(outbox.db(), canvas_id, outbox.account_id()));
    // The pairing is checked in both directions: this canvas may not belong to another project,
    // nor this project to another canvas.
    if (row && row->local_project_id != project_id) return fail(OutboxError::LinkedElsewhere);
    const auto linked = TRY(find_canvas_by_local_project(outbox, project_id));
    if (linked && *linked != canvas_id) return fail(OutboxError::LinkedElsewhere);
    // Adopting would overwrite a change that still has to be sent or a block that still has to be
    // settled.
    if (row && (row->pending || row->blocked)) return fail(OutboxError::ResolutionRequired);

    Json workspace = TRY(read_cloud_workspace(outbox)).value_or(default_cloud_workspace(project_id));
    Json* projects = TRY(projects_of(workspace));
    if (Json* existing = find_project_by_id(*projects, project_id)) {
        // A project without a canvas row was never linked, so replacing it would lose local work.
        if (!row) return fail(OutboxError::ResolutionRequired);
        *existing = project;
    } else {
        projects->push_back(project);
    }
    settle_workspace_header(workspace, project_id);
    const std::string text = TRY(prepare_cloud_workspace_json(workspace));

    // A new canvas starts at 1. A known one rises only when the fingerprint differs, so a new
    // revision with the same content keeps the version. The comparison has to come before the
    // snapshot is moved into the row.
    std::uint64_t version = 1;
    if (row) {
        version = row->local_version;
        if (row->latest.content_fingerprint != snapshot.content_fingerprint) version = TRY(bumped(version));
    }
    const CanvasState next = synced_row(outbox, canvas_id, project_id, version, revision, std::move(snapshot));
    TRY(write_cloud_workspace(outbox, text));
    TRY(write_canvas_state(outbox, next));
    return commit_outbox_transaction(transaction);
}

OutboxResult<void> resolve_canvas_conflict(const OutboxHandle& outbox, std::string_view canvas_id,
                                           const Json& project, std::string_view revision, RandomSource& random,
                                           const Clock& clock, LocalVersion local) {
    TRY(parse_outbox_identifier(canvas_id));
    TRY(check_cloud_revision(revision));
    DescriptionSnapshot server = TRY(validate_cloud_description(project));
    const auto id_member = project.find("id");
    // Stricter than adopting: the project must carry the canvas id itself, and the stored row must
    // be linked under that same id.
    if (id_member == project.end() || !id_member->is_string() || *id_member != canvas_id) {
        return fail(OutboxError::LinkedElsewhere);
    }

    Transaction transaction = TRY(begin_outbox_transaction(outbox.db(), TransactionKind::Immediate));
    TRY(check_outbox_owner(outbox, true));
    const auto row = TRY(read_canvas_state(outbox.db(), canvas_id, outbox.account_id()));
    if (!row) return fail(OutboxError::NotLinked);
    if (row->local_project_id != canvas_id) return fail(OutboxError::LinkedElsewhere);
    if (row->blocked != BlockedReason::Conflict || !row->pending) return fail(OutboxError::OtherRecoveryRequired);

    auto stored = TRY(read_cloud_workspace(outbox));
    if (!stored) return fail(OutboxError::NotLinked);
    Json workspace = std::move(*stored);
    Json* projects = TRY(projects_of(workspace));
    // This points into the array, so the server's project is assigned through it before the copy
    // is appended; growing the array may move its elements.
    Json* entry = find_project_by_id(*projects, canvas_id);
    if (!entry) return fail(OutboxError::NotLinked);

    // Rises even if both sides hold the same content, unlike when adopting.
    const std::uint64_t version = TRY(bumped(row->local_version));
    const CanvasState server_row =
        synced_row(outbox, canvas_id, std::string(canvas_id), version, revision, std::move(server));
    *entry = project;
    if (local == LocalVersion::KeepAsCopy) {
        const std::string copy_id = TRY(fresh_canvas_id(outbox, *projects, random));
        // The copy is made from the row's latest snapshot, not from the workspace entry, which
        // already holds the server's project by now.
        Json copy = TRY(local_copy_of(row->latest.project, copy_id, clock));
        DescriptionSnapshot copy_snapshot = TRY(validate_cloud_description(copy));
        // With no earlier state the copy becomes a new canvas, with its own pending change and no
        // base revision.
        const CanvasState copy_row =
            TRY(apply_local_snapshot(std::nullopt, copy_id, std::move(copy_snapshot), outbox.account_id(), random));
        projects->push_back(std::move(copy));
        settle_workspace_header(workspace, copy_id);
        // This write comes before the workspace text is prepared, so a later failure relies on the
        // transaction staying uncommitted.
        TRY(write_canvas_state(outbox, copy_row));
    } else {
        settle_workspace_header(workspace, std::string(canvas_id));
    }
    const std::string text = TRY(prepare_cloud_workspace_json(workspace));
    TRY(write_cloud_workspace(outbox, text));
    TRY(write_canvas_state(outbox, server_row));
    return commit_outbox_transaction(transaction);
}

}  // namespace pw
