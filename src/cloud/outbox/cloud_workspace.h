#pragma once
// The account's cloud copy of the workspace document and the canvas rows
// linked to its projects. A linked project always equals its row's latest
// description; every read checks that, and every write keeps it, because the
// cloud copy and the rows change in one transaction. Except where noted the
// operations run inside a transaction their caller has begun.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "cloud/outbox/outbox_database.h"
#include "cloud/outbox/outbox_error.h"
#include "cloud/outbox/outbox_records.h"
#include "cloud/outbox/outbox_rules.h"
#include "core/json.h"
#include "core/random.h"
#include "core/result.h"
#include "storage/workspace_storage.h"

namespace pw {

inline constexpr std::size_t kMaxCloudWorkspaceBytes = 33'554'432;

// None when the account has no cloud copy yet; 12 for a copy that breaks
// its invariant, 14 when the row cannot be read.
OutboxResult<std::optional<Json>> read_cloud_workspace(const OutboxHandle& outbox);

// The cloud copy as read_cloud_workspace reads it, and the record of one
// canvas: the one that read checked when the copy links it, so it is read
// once, or else read_canvas_state's.
struct CloudCopyAndRow {
    std::optional<Json> workspace;
    std::optional<CanvasState> state;
};
OutboxResult<CloudCopyAndRow> read_cloud_workspace_and_row(const OutboxHandle& outbox, std::string_view canvas_id);

// The compact text to store, with schemaVersion raised to what the content
// needs (a copy; the caller's document stays as it is). 2, 3.
OutboxResult<std::string> prepare_cloud_workspace_json(const Json& workspace);

OutboxResult<void> write_cloud_workspace(const OutboxHandle& outbox, std::string_view text);

// The first element whose "id" is that text.
const Json* find_project_by_id(const Json& projects, std::string_view id);
Json* find_project_by_id(Json& projects, std::string_view id);

// The canvas linked to the local project; 7 when two rows name it.
OutboxResult<std::optional<std::string>> find_canvas_by_local_project(const OutboxHandle& outbox,
                                                                      std::string_view local_project_id);

// The one writer of cloud_canvases and pending_mutations. A transition of a
// record read in the same transaction, whose snapshots all come from that
// read, passes SnapshotCheck::AlreadyChecked; one that keeps the row's latest
// description also passes LatestColumn::Unchanged, so that text is neither
// serialised nor rewritten.
enum class LatestColumn { Write, Unchanged };
OutboxResult<void> write_canvas_state(const OutboxHandle& outbox, const CanvasState& state,
                                      SnapshotCheck snapshots = SnapshotCheck::Revalidate,
                                      LatestColumn latest = LatestColumn::Write);

// A new local description of one canvas. The version rises, and a mutation
// is queued, only when the content fingerprint changed; a mutation already
// queued stays as it is.
OutboxResult<CanvasState> apply_local_snapshot(const std::optional<CanvasState>& current, std::string_view canvas_id,
                                               DescriptionSnapshot snapshot, std::string_view account_id,
                                               RandomSource& random);

// Runs its own read transaction; a stopped outbox is fine.
OutboxResult<std::optional<Json>> check_cloud_workspace(const OutboxHandle& outbox);

// data folder / "cloud-v1" / environment / account id
std::filesystem::path outbox_account_dir(const std::filesystem::path& data_folder, const CheckedAccount& account);

Result<WorkspaceLoad> load_cloud_workspace(const std::filesystem::path& data_folder, std::string_view account_id,
                                           const OutboxOpenOptions& options = {});

// Writes the document and moves every linked canvas through the
// local-snapshot transition; with a canvas to enable, that project gets its
// row too (6 when the document has no such project).
OutboxResult<void> save_cloud_workspace(const OutboxHandle& outbox, const Json& workspace,
                                        const std::optional<std::string>& enable_canvas_id, RandomSource& random);

}  // namespace pw
