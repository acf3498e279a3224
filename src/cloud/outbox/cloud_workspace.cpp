/*
 * Keeps an account's stored workspace document and the sync rows of its linked canvases in step in
 * one SQLite database. A read parses the stored text, validates it, and compares each linked
 * project with the latest description in its row. A save validates the new document before it
 * takes a lock, then checks the stored copy, replaces it, and moves each linked canvas through
 * apply_local_snapshot to the row writers. Rows already checked are handed on by canvas id, so one
 * transaction need not read them twice. After a commit the handle remembers the written rows with
 * two change counters, and the next save uses them in place of a read if both still match.
 */
#include "cloud/outbox/cloud_workspace.h"

#include <simdjson.h>

#include <unordered_map>
#include <utility>

#include "cloud/outbox/canvas_state_rows.h"
#include "cloud/outbox/outbox_json.h"
#include "cloud/outbox/outbox_rules.h"
#include "core/json_document.h"
#include "storage/workspace_document.h"
#include "storage/workspace_rows.h"

namespace pw {
namespace {

constexpr OutboxError kStorage = OutboxError::StorageFailed;
constexpr OutboxError kInvalid = OutboxError::StoredDataInvalid;

// Maps any failure of the lower layer to StorageFailed and drops its detail, so that TRY can pass
// it on as an OutboxResult.
OutboxResult<void> storage_step(const Result<void>& step) {
    if (!step) return fail(kStorage);
    return {};
}

OutboxResult<std::optional<std::string>> select_workspace_text(sqlite3* db) {
    auto statement = Statement::prepare(db, "SELECT workspace_json FROM cloud_workspace WHERE singleton = 1");
    if (!statement) return fail(kStorage);
    const auto row = statement->step();
    if (!row) return fail(kStorage);
    if (!*row) return std::optional<std::string>();
    // Tested before the text is taken, because SQLite would otherwise convert a number or blob to
    // text and hide the damage.
    if (statement->column_type(0) != SQLITE_TEXT) return fail(kInvalid);
    return std::optional<std::string>(statement->column_text(0));
}

// The pointer leads into the project itself, so it holds only while that element is neither
// changed, moved nor destroyed. An empty string still counts as an id.
const std::string* id_of(const Json& project) {
    if (!project.is_object()) return nullptr;
    const auto id = project.find("id");
    if (id == project.end() || !id->is_string()) return nullptr;
    return &id->get_ref<const std::string&>();
}

// The rows a read of the cloud copy has checked, by canvas id, for a save in
// the same transaction to go on from.
using CheckedRows = std::unordered_map<std::string, CanvasState>;

OutboxResult<std::int64_t> outbox_data_version(sqlite3* db) {
    const auto version = workspace_rows::data_version(db);
    if (!version) return fail(kStorage);
    return *version;
}

// The rows of the handle's last save while the file is still as that save
// left it; otherwise none, and the memory is dropped.
std::optional<CheckedRows> take_committed_rows(const OutboxHandle& outbox, std::int64_t data_version) {
    // The memory is taken out of the handle before it is judged, so a save that fails later leaves
    // nothing behind and the next one reads the stored copy in full.
    std::optional<CommittedCloudRows> committed = std::exchange(outbox.committed_rows, std::nullopt);
    // Both counters must match. sqlite3_total_changes64 counts only this connection's changes: if
    // the last save ended at 120 and a later row update on the same handle made it 121, the rows
    // are dropped even with an equal data version.
    if (!committed || committed->data_version != data_version ||
        committed->total_changes != sqlite3_total_changes64(outbox.db())) {
        return std::nullopt;
    }
    return std::move(committed->rows);
}

// Every project a valid description; a linked one also its row's latest
// description, value for value. An element equal to a row whose snapshot
// read_canvas_state has just validated is valid too, so only unlinked ones
// are validated here.
OutboxResult<void> check_project(const OutboxHandle& outbox, const Json& project, CheckedRows& rows) {
    const std::string* id = id_of(project);
    if (!id) return fail(kInvalid);
    const auto canvas = TRY(find_canvas_by_local_project(outbox, *id));
    if (!canvas) {
        if (!validate_cloud_description(project)) return fail(kInvalid);
        return {};
    }
    // The row was found a moment ago in the same transaction, so finding no state here is treated
    // as invalid data, not as an unlinked project.
    auto state = TRY(read_canvas_state(outbox.db(), *canvas, outbox.account_id()));
    if (!state || !json_equal(state->latest.project, project)) return fail(kInvalid);
    rows.insert_or_assign(*canvas, std::move(*state));
    return {};
}

// Fills rows while it goes through the projects, so after a failure they hold only part of the
// links and must not be used. Without a stored copy the result is empty and rows stays as it was.
OutboxResult<std::optional<Json>> read_checked_workspace(const OutboxHandle& outbox, CheckedRows& rows) {
    const auto text = TRY(select_workspace_text(outbox.db()));
    if (!text) return std::optional<Json>();
    // The size is tested before parsing, so an oversized text costs no parse. A text of exactly
    // the limit passes, as it does in prepare_cloud_workspace_json.
    if (text->size() > kMaxCloudWorkspaceBytes) return fail(kInvalid);
    Json document;
    {
        // The tape reader takes the texts parse_json takes, with the same
        // values, and reads megabytes faster. Its buffers are given back
        // before the rows are read, for their texts to reuse.
        const auto tape = JsonDocument::parse(*text);
        if (!tape) return fail(kInvalid);
        document = to_json(tape.value()->root());
    }
    if (!validate_workspace(document)) return fail(kInvalid);
    const auto projects = document.find("projects");
    if (projects == document.end() || !projects->is_array()) return fail(kInvalid);
    for (const Json& project : *projects) TRY(check_project(outbox, project, rows));
    return std::optional<Json>(std::move(document));
}

// A number assigned from a C++ int is held as signed, a parsed one as unsigned, so both forms are
// accepted. A signed 3 passes by the second test; -1 and 3.0 fail.
bool is_non_negative_integer(const Json& value) {
    return value.is_number_unsigned() || (value.is_number_integer() && value.get<std::int64_t>() >= 0);
}

// Writes the canvas row in one of two ways: an update that leaves latest_json alone, or an insert
// that replaces it on conflict. The pending mutation is not part of this row; write_pending_row
// must follow in the same transaction.
OutboxResult<void> upsert_canvas_row(const OutboxHandle& outbox, const CanvasState& state, LatestColumn latest) {
    // An absent reason has to reach the column as NULL and not as an empty text, since
    // drop_removed_deleted_canvases selects its rows by blocked_json IS NOT NULL.
    std::optional<std::string> blocked;
    if (state.blocked) blocked = serialize_blocked_reason(*state.blocked);
    std::optional<std::string> last_ack;
    if (state.last_acknowledgement) last_ack = serialize_acknowledgement(*state.last_acknowledgement);
    if (latest == LatestColumn::Unchanged) {
        // SQLite integers are signed 64-bit, hence the casts of the unsigned versions.
        TRY(storage_step(sqlite_run(outbox.db(),
                                    "UPDATE cloud_canvases SET local_version = ?2, acknowledged_version = ?3, "
                                    "base_revision = ?4, blocked_json = ?5, last_ack_json = ?6 WHERE canvas_id = ?1",
                                    state.canvas_id, static_cast<std::int64_t>(state.local_version),
                                    static_cast<std::int64_t>(state.acknowledged_version), state.base_revision,
                                    blocked, last_ack)));
        // The row was read in this transaction; a missing one is no write.
        if (sqlite3_changes(outbox.db()) != 1) return fail(kStorage);
        return {};
    }
    // The values are given by position, so their order must follow the table's columns. On
    // conflict account_id and local_project_id are not updated: an existing row keeps its owner
    // and its linked project.
    return storage_step(sqlite_run(
        outbox.db(),
        "INSERT INTO cloud_canvases VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)\n"
        "ON CONFLICT(canvas_id) DO UPDATE SET local_version = excluded.local_version, "
        "acknowledged_version = excluded.acknowledged_version, base_revision = excluded.base_revision, "
        "latest_json = excluded.latest_json, blocked_json = excluded.blocked_json, "
        "last_ack_json = excluded.last_ack_json",
        state.canvas_id, state.account_id, state.local_project_id, static_cast<std::int64_t>(state.local_version),
        static_cast<std::int64_t>(state.acknowledged_version), state.base_revision,
        serialize_description_snapshot(state.latest), blocked, last_ack));
}

// A canvas has at most one pending row. A state without a pending mutation removes the stored one,
// so a finished change does not linger after the transition that cleared it.
OutboxResult<void> write_pending_row(const OutboxHandle& outbox, const CanvasState& state) {
    if (!state.pending) return delete_pending_mutation(outbox.db(), state.canvas_id);
    return storage_step(sqlite_run(outbox.db(),
                                   "INSERT INTO pending_mutations VALUES (?1, ?2, ?3)\n"
                                   "ON CONFLICT(canvas_id) DO UPDATE SET mutation_id = excluded.mutation_id, "
                                   "mutation_json = excluded.mutation_json",
                                   state.canvas_id, state.pending->mutation_id,
                                   serialize_pending_mutation(*state.pending)));
}

// A canvas the service deleted cannot take its pending change any more; once the
// user has kept its content as a new canvas or deleted it here, its row would
// only hold the account's sync in "blocked" for good.
OutboxResult<void> drop_removed_deleted_canvases(sqlite3* db, const Json& projects) {
    // The ids are collected first and the deletes run after the inner block has ended the
    // statement, so the table is not changed under its own open scan.
    std::vector<std::string> dropped;
    {
        auto statement = Statement::prepare(
            db, "SELECT canvas_id, local_project_id, blocked_json FROM cloud_canvases WHERE blocked_json IS NOT NULL");
        if (!statement) return fail(kStorage);
        while (true) {
            const auto row = statement->step();
            if (!row) return fail(kStorage);
            if (!*row) break;
            for (int column = 0; column < 3; ++column) {
                if (statement->column_type(column) != SQLITE_TEXT) return fail(kInvalid);
            }
            const BlockedReason reason = TRY(read_blocked_reason(statement->column_text(2)));
            // Other reasons for being blocked keep their row, even when the project has left the
            // document.
            if (reason != BlockedReason::RemoteDeleted) continue;
            // While the project is still in the document the row stays, and with it the user's
            // unsent content.
            if (find_project_by_id(projects, statement->column_text(1))) continue;
            dropped.emplace_back(statement->column_text(0));
        }
    }
    for (const std::string& canvas_id : dropped) {
        // Both rows go together, so no pending mutation is left for a canvas that has no row.
        TRY(delete_pending_mutation(db, canvas_id));
        TRY(storage_step(sqlite_run(db, "DELETE FROM cloud_canvases WHERE canvas_id = ?1", canvas_id)));
    }
    return {};
}

}  // namespace

OutboxResult<std::optional<Json>> read_cloud_workspace(const OutboxHandle& outbox) {
    CheckedRows rows;
    return read_checked_workspace(outbox, rows);
}

OutboxResult<CloudCopyAndRow> read_cloud_workspace_and_row(const OutboxHandle& outbox, std::string_view canvas_id) {
    CheckedRows rows;
    CloudCopyAndRow read{TRY(read_checked_workspace(outbox, rows)), std::nullopt};
    // The checked state can be moved out because the map is local. A canvas is missing from it
    // when there is no cloud copy or when no project in the copy links to it; its row may still
    // exist and is then read directly.
    if (const auto checked = rows.find(std::string(canvas_id)); checked != rows.end()) {
        read.state = std::move(checked->second);
    } else {
        read.state = TRY(read_canvas_state(outbox.db(), canvas_id, outbox.account_id()));
    }
    return read;
}

// Raises the version, validates, serialises and measures, in that order, so the checks apply to
// exactly what will be stored. With a needed version of 3, a document at 2 is copied and stored as
// 3, while one at 5 keeps its 5.
OutboxResult<std::string> prepare_cloud_workspace_json(const Json& workspace) {
    const int need = canvas_format_version(workspace);
    const Json* document = &workspace;
    // Declared outside the branch because document may point at it until the text is written.
    Json raised;
    if (workspace.is_object()) {
        const auto version = workspace.find("schemaVersion");
        // A missing, negative or fractional version is not repaired here; the document goes to
        // validate_workspace as it is.
        if (version != workspace.end() && is_non_negative_integer(*version) && version->get<std::uint64_t>() <
                                                                                  static_cast<std::uint64_t>(need)) {
            raised = workspace;
            raised["schemaVersion"] = need;
            document = &raised;
        }
    }
    if (!validate_workspace(*document)) return fail(OutboxError::InvalidDescription);
    std::string text = write_outbox_json(*document);
    if (text.size() > kMaxCloudWorkspaceBytes) return fail(OutboxError::DescriptionTooLarge);
    return text;
}

// Stores the text unchecked, so it should come from prepare_cloud_workspace_json. It does not
// touch the canvas rows: the caller must bring them in line before the same transaction commits,
// or the next read fails in check_project.
OutboxResult<void> write_cloud_workspace(const OutboxHandle& outbox, std::string_view text) {
    return storage_step(sqlite_run(outbox.db(),
                                   "INSERT INTO cloud_workspace (singleton, workspace_json) VALUES (1, ?1)\n"
                                   "ON CONFLICT(singleton) DO UPDATE SET workspace_json = excluded.workspace_json",
                                   text));
}

// Elements without a string id are skipped, and projects that is not an array gives null. The
// pointer leads into projects and is lost when the array is changed.
const Json* find_project_by_id(const Json& projects, std::string_view id) {
    if (!projects.is_array()) return nullptr;
    for (const Json& project : projects) {
        const std::string* own = id_of(project);
        if (own && *own == id) return &project;
    }
    return nullptr;
}

Json* find_project_by_id(Json& projects, std::string_view id) {
    // std::as_const picks the const overload; without it this function would call itself without
    // end. Casting const away is sound because projects came in as non-const.
    return const_cast<Json*>(find_project_by_id(std::as_const(projects), id));
}

OutboxResult<std::optional<std::string>> find_canvas_by_local_project(const OutboxHandle& outbox,
                                                                      std::string_view local_project_id) {
    // Two rows are enough to tell a single link from an ambiguous one, so the query stops there.
    auto statement = Statement::prepare_bound(
        outbox.db(), "SELECT canvas_id FROM cloud_canvases WHERE local_project_id = ?1 LIMIT 2", local_project_id);
    if (!statement) return fail(kStorage);
    std::optional<std::string> canvas;
    // The first row is stored with seen at 0; a second arrives with seen at 1 and fails, so the
    // result never depends on which row SQLite returns first.
    for (int seen = 0;; ++seen) {
        const auto row = statement->step();
        if (!row) return fail(kStorage);
        if (!*row) break;
        if (seen > 0) return fail(OutboxError::LinkedElsewhere);
        if (statement->column_type(0) != SQLITE_TEXT) return fail(kStorage);
        canvas = std::string(statement->column_text(0));
    }
    return canvas;
}

namespace {

// Checks the record and its link before it writes anything. A failure between the two writes
// leaves the canvas row changed, so the caller must then roll its transaction back.
OutboxResult<void> write_canvas_state_checked(const OutboxHandle& outbox, const CanvasState& state,
                                              SnapshotCheck snapshots, LatestColumn latest = LatestColumn::Write) {
    TRY(validate_canvas_state(state, outbox.account_id(), snapshots));
    const auto linked = TRY(find_canvas_by_local_project(outbox, state.local_project_id));
    // A project may belong to one canvas only. Rewriting the same canvas passes, and so does a
    // project without a row; a row under another canvas id is refused before it could make later
    // lookups ambiguous.
    if (linked && *linked != state.canvas_id) return fail(OutboxError::LinkedElsewhere);
    TRY(upsert_canvas_row(outbox, state, latest));
    return write_pending_row(outbox, state);
}

}  // namespace

OutboxResult<void> write_canvas_state(const OutboxHandle& outbox, const CanvasState& state, SnapshotCheck snapshots,
                                      LatestColumn latest) {
    return write_canvas_state_checked(outbox, state, snapshots, latest);
}

// Computes the next record without touching the database; the caller writes it. Without a current
// record the result starts at version 1 with a mutation queued. From version 4, new content gives
// 5 and an equal fingerprint stays at 4.
OutboxResult<CanvasState> apply_local_snapshot(const std::optional<CanvasState>& current, std::string_view canvas_id,
                                               DescriptionSnapshot snapshot, std::string_view account_id,
                                               RandomSource& random) {
    // This points into snapshot.project, so its last use has to come before the snapshot is moved
    // into next.latest.
    const std::string* id = id_of(snapshot.project);
    if (!id) return fail(OutboxError::InvalidDescription);
    bool changed = true;
    std::uint64_t version = 1;
    if (current) {
        if (current->local_project_id != *id) return fail(OutboxError::LinkedElsewhere);
        changed = snapshot.content_fingerprint != current->latest.content_fingerprint;
        // Only a change needs a higher version, so a canvas at the limit can still be saved with
        // the same content.
        if (changed && current->local_version >= kMaxLocalVersion) return fail(OutboxError::VersionLimit);
        version = current->local_version + (changed ? 1 : 0);
    }
    CanvasState next;
    next.account_id = std::string(account_id);
    next.canvas_id = std::string(canvas_id);
    next.local_project_id = *id;
    next.local_version = version;
    if (current) {
        next.acknowledged_version = current->acknowledged_version;
        next.base_revision = current->base_revision;
        next.pending = current->pending;
        next.blocked = current->blocked;
        next.last_acknowledgement = current->last_acknowledgement;
    }
    // A mutation already queued keeps its id, version and snapshot while latest moves ahead: with
    // version 4 pending, a new edit makes the record version 5 and the queued mutation stays at 4.
    if (!next.pending && changed) {
        // The snapshot is copied here because latest takes the original below.
        next.pending = PendingMutation{next.account_id, next.canvas_id, random_uuid_v4(random), version,
                                       next.base_revision, snapshot};
    }
    // Replaced even when the fingerprint is equal, because check_project compares the project with
    // the row value by value and not by fingerprint.
    next.latest = std::move(snapshot);
    return next;
}

OutboxResult<std::optional<Json>> check_cloud_workspace(const OutboxHandle& outbox) {
    // One transaction covers the document and its rows, so the comparison between them sees a
    // single state of the file even if another connection writes meanwhile.
    Transaction transaction = TRY(begin_outbox_transaction(outbox.db(), TransactionKind::Deferred));
    TRY(check_outbox_owner(outbox, false));
    auto document = TRY(read_cloud_workspace(outbox));
    TRY(commit_outbox_transaction(transaction));
    return document;
}

std::filesystem::path outbox_account_dir(const std::filesystem::path& data_folder, const CheckedAccount& account) {
    return data_folder / std::string(kOutboxFolder) / std::string(account.environment()) / account.id();
}

Result<WorkspaceLoad> load_cloud_workspace(const std::filesystem::path& data_folder, std::string_view account_id,
                                           const OutboxOpenOptions& options) {
    std::optional<Json> document;
    {
        // The handle lives only in this block, so it is gone before the result is put together;
        // the document is moved out first.
        const OutboxHandle outbox = TRY(open_outbox_database(data_folder, account_id, options));
        auto checked = check_cloud_workspace(outbox);
        // The result type here carries a message instead of an OutboxError, so the code is turned
        // into its text.
        if (!checked) return fail(std::string(outbox_error_text(checked.error())));
        document = std::move(*checked);
    }
    const CheckedAccount account = TRY(check_account_id(account_id));
    WorkspaceLoad load;
    load.workspace = std::move(document);
    load.assets_dir = outbox_account_dir(data_folder, account) / "assets";
    return load;
}

OutboxResult<void> save_cloud_workspace(const OutboxHandle& outbox, const Json& workspace,
                                        const std::optional<std::string>& enable_canvas_id, RandomSource& random) {
    const std::string text = TRY(prepare_cloud_workspace_json(workspace));
    const auto projects = workspace.find("projects");
    if (projects == workspace.end() || !projects->is_array()) return fail(OutboxError::InvalidDescription);
    std::vector<DescriptionSnapshot> snapshots;
    snapshots.reserve(projects->size());
    // Done before the transaction begins, so one invalid project refuses the whole save without
    // taking the write lock.
    for (const Json& project : *projects) snapshots.push_back(TRY(validate_cloud_description(project)));
    if (enable_canvas_id && !find_project_by_id(*projects, *enable_canvas_id)) return fail(OutboxError::NotLinked);

    // Immediate takes the write lock at the start, so no other connection can change the rows
    // between the check below and the writes that build on it.
    Transaction transaction = TRY(begin_outbox_transaction(outbox.db(), TransactionKind::Immediate));
    TRY(check_outbox_owner(outbox, true));
    const std::int64_t data_version = TRY(outbox_data_version(outbox.db()));
    // A copy this handle committed, untouched since, passed every check of
    // the read when it was written; reading it again would only pass.
    std::optional<CheckedRows> known = take_committed_rows(outbox, data_version);
    CheckedRows checked;
    if (known) {
        checked = std::move(*known);
    } else {
        // Only the rows and the verdict are wanted; the old document is discarded. A stored copy
        // that breaks its rules fails the save and is not overwritten.
        TRY(read_checked_workspace(outbox, checked));
    }
    TRY(write_cloud_workspace(outbox, text));
    CheckedRows written;
    for (DescriptionSnapshot& snapshot : snapshots) {
        const std::string* id = id_of(snapshot.project);
        if (!id) return fail(OutboxError::InvalidDescription);
        auto canvas = TRY(find_canvas_by_local_project(outbox, *id));
        if (!canvas) {
            // A project without a row stays local unless it is the one to enable. The new canvas
            // then takes the project's id as its own; a project that is already linked keeps its
            // canvas id, even if it is named here.
            if (!enable_canvas_id || *id != *enable_canvas_id) continue;
            canvas = *id;
        }
        std::optional<CanvasState> current;
        if (auto row = checked.find(*canvas); row != checked.end()) {
            current = std::move(row->second);
        } else {
            // Reached for a newly enabled canvas, which has no row yet and so starts at version 1,
            // and for a linked row whose project was not in the previous copy.
            current = TRY(read_canvas_state(outbox.db(), *canvas, outbox.account_id()));
        }
        CanvasState next =
            TRY(apply_local_snapshot(current, *canvas, std::move(snapshot), outbox.account_id(), random));
        // Its latest snapshot was validated above, and its pending one either
        // with it or by the read of the row.
        TRY(write_canvas_state_checked(outbox, next, SnapshotCheck::AlreadyChecked));
        written.insert_or_assign(*canvas, std::move(next));
    }
    // Runs after the loop and compares with the new document. It cannot drop a row held in
    // written, because each of those belongs to a project that is in projects.
    TRY(drop_removed_deleted_canvases(outbox.db(), *projects));
    TRY(commit_outbox_transaction(transaction));
    // Remembered only once the commit has succeeded. The change count is read now, so it includes
    // this save's own writes and deletes; taken any earlier, it would not match at the next save.
    // Rows of canvases outside the document are not kept here and are read when needed.
    outbox.committed_rows =
        CommittedCloudRows{data_version, sqlite3_total_changes64(outbox.db()), std::move(written)};
    return {};
}

}  // namespace pw
