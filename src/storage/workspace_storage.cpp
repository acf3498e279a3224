#include "storage/workspace_storage.h"

#include <utility>

#include "core/sha256.h"
#include "storage/canonical_json.h"
#include "storage/timestamps.h"
#include "storage/workspace_document.h"
#include "storage/workspace_rows.h"

namespace pw {
namespace {

namespace msg = workspace_store_message;
namespace rows = workspace_rows;

// One transaction around the body; any failure rolls it back and answers the
// store's database sentence. A fold of the log still running from the last
// large save is waited for first: the log starts over only at a write that
// finds it folded, so saves in quick succession cannot grow it without end.
template <class Body>
Result<void> in_transaction(LocalStore& store, Body&& body) {
    store.wait_for_checkpoint();
    sqlite3* db = store.db();
    auto done = [&]() -> Result<void> {
        Transaction transaction = TRY(Transaction::begin(db, TransactionKind::Deferred));
        TRY(body());
        return transaction.commit();
    }();
    if (!done) return fail(database_failure(done.error()));
    return {};
}

// Whether the previous version is due for a snapshot by the time rule. A
// newest snapshot whose time cannot be read does not hold one back; one in
// the future does, until it is a minute in the past.
Result<bool> snapshot_due(sqlite3* db, const LocalStore& store, SnapshotRule rule) {
    if (rule == SnapshotRule::Always) return true;
    const auto newest = TRY(rows::newest_snapshot_time(db));
    if (!newest) return true;
    const auto age = whole_seconds_since(*newest, store.clock().unix_millis());
    return !age || *age >= kSnapshotIntervalSeconds;
}

void append_key(std::string& out, std::string_view key, const std::string& value_text) {
    out += out.size() > 1 ? ",\"" : "\"";
    out += key;
    out += "\":";
    out += value_text;
}

std::string bool_text(bool value) { return value ? "true" : "false"; }

std::optional<std::size_t> canvas_count(std::string_view text) {
    const Result<std::size_t> count = count_workspace_canvases(text);
    if (!count) return std::nullopt;
    return *count;
}

}  // namespace

namespace {

Result<CheckedWorkspace> checked_in_memory(const Json& document) {
    TRY(validate_workspace(document));
    return CheckedWorkspace{write_canonical_json(document), 0};
}

Result<void> refuse_oversized(const CheckedWorkspace& document) {
    if (document.text.size() > kMaxWorkspaceTextBytes) return fail(std::string(msg::kTooLarge));
    return {};
}

}  // namespace

Result<void> save_local_workspace(LocalStore& store, const Json& document, SnapshotRule rule) {
    return save_local_workspace(store, TRY(checked_in_memory(document)), rule);
}

Result<void> save_local_workspace(LocalStore& store, CheckedWorkspace document, SnapshotRule rule) {
    TRY(refuse_oversized(document));
    const std::string& text = document.text;
    sqlite3* db = store.db();
    std::optional<std::int64_t> written_at_version;
    const auto write = [&]() -> Result<void> {
        const std::int64_t version = TRY(rows::data_version(db));
        // The text this connection wrote and checked, while nobody else has
        // written: known without reading it, and known to be readable.
        const bool known = !store.checked_text().empty() && version == store.checked_data_version();
        std::optional<std::string> read;
        if (!known) read = TRY(rows::read_current(db));
        const std::string* old = known ? &store.checked_text() : read ? &*read : nullptr;
        if (old && *old == text) return {};
        const std::string now = now_timestamp(store.clock());
        // An old text that no longer reads as a workspace is overwritten
        // without becoming a backup nobody could restore.
        if (old && TRY(snapshot_due(db, store, rule)) && (known || read_workspace_text(*old))) {
            TRY(rows::add_snapshot(db, *old, now));
        }
        written_at_version = version;
        return rows::write_current(db, text, now);
    };
    const auto saved = in_transaction(store, write);
    if (!saved) {
        // A failed commit may or may not have reached the file.
        store.forget_checked_text();
        return saved;
    }
    if (written_at_version) store.remember_checked_text(std::move(document.text), *written_at_version);
    return {};
}

Result<void> checkpoint_local_workspace(LocalStore& store, const Json& document) {
    return checkpoint_local_workspace(store, TRY(checked_in_memory(document)));
}

Result<void> checkpoint_local_workspace(LocalStore& store, CheckedWorkspace document) {
    TRY(refuse_oversized(document));
    const std::string text = document.text;
    TRY(save_local_workspace(store, std::move(document), SnapshotRule::OncePerMinute));
    sqlite3* db = store.db();
    return in_transaction(store, [&] { return rows::add_snapshot(db, text, now_timestamp(store.clock())); });
}

Result<Json> restore_local_backup(LocalStore& store, std::int64_t snapshot_id) {
    const auto data = rows::read_snapshot(store.db(), snapshot_id);
    if (!data || !*data) return fail(std::string(msg::kSnapshotNotFound));
    Json document = TRY(parse_workspace_text(**data));
    TRY(save_local_workspace(store, document, SnapshotRule::Always));
    return document;
}

Result<std::vector<BackupEntry>> list_local_backups(LocalStore& store) {
    std::vector<BackupEntry> entries;
    LocalStore::SnapshotVerdicts& known = store.snapshot_verdicts();
    LocalStore::SnapshotVerdicts seen;
    auto visited = rows::visit_snapshots(store.db(), [&](std::int64_t id, std::string_view data,
                                                         std::string_view created_at) {
        const Sha256Digest digest = sha256(data);
        const auto remembered = known.find(digest);
        const std::optional<std::size_t> canvases =
            remembered != known.end() ? remembered->second : canvas_count(data);
        seen.emplace(digest, canvases);
        if (canvases) entries.push_back({id, std::string(created_at), *canvases});
        return true;
    });
    if (!visited) return fail(database_failure(visited.error()));
    // Only the snapshots that exist now stay remembered.
    known = std::move(seen);
    return entries;
}

std::string write_workspace_load(const WorkspaceLoad& load) {
    std::string out = "{";
    append_key(out, "workspace", load.workspace ? write_canonical_json(*load.workspace) : "null");
    append_key(out, "assetsDir", write_canonical_json(Json(load.assets_dir.string())));
    append_key(out, "recovered", bool_text(load.recovered));
    append_key(out, "backupAvailable", bool_text(load.backup_available));
    return out + "}";
}

std::string write_backup_entries(const std::vector<BackupEntry>& entries) {
    std::string out = "[";
    for (const BackupEntry& entry : entries) {
        if (out.size() > 1) out += ",";
        std::string record = "{";
        append_key(record, "id", std::to_string(entry.id));
        append_key(record, "createdAt", write_canonical_json(Json(entry.created_at)));
        append_key(record, "projectCount", std::to_string(entry.project_count));
        out += record + "}";
    }
    return out + "]";
}

}  // namespace pw
