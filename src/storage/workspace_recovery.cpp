// Loading the local workspace, and the recovery of an unreadable stored
// document from the newest snapshot that still reads.

#include <string>
#include <utility>

#include "core/atomic_file.h"
#include "storage/canonical_json.h"
#include "storage/timestamps.h"
#include "storage/workspace_document.h"
#include "storage/workspace_rows.h"
#include "storage/workspace_storage.h"

namespace pw {
namespace {

namespace msg = workspace_store_message;
namespace rows = workspace_rows;

template <class T>
Result<T> or_database_failure(Result<T> outcome) {
    if (!outcome) return fail(database_failure(outcome.error()));
    return outcome;
}

// A document from a newer version of the program is not ours to replace:
// its reading message stands and nothing is written.
bool written_by_newer_format(std::string_view stored) {
    const auto plain = parse_json(stored);
    if (!plain || !plain->is_object()) return false;
    const auto version = plain->find("schemaVersion");
    return version != plain->end() && version->is_number_unsigned() && version->get<std::uint64_t>() > 4;
}

Result<std::optional<Json>> newest_readable_snapshot(sqlite3* db) {
    std::optional<Json> found;
    TRY(rows::visit_snapshots(db, [&](std::int64_t, std::string_view data, std::string_view) {
        if (auto document = parse_workspace_text(data)) found = std::move(*document);
        return !found;
    }));
    return found;
}

// The unreadable text, byte for byte, beside the database; on the disk (file
// and folder flushed) before the row that held it is replaced, so a power
// loss cannot take the only copy.
Result<void> keep_recovery_copy(const LocalStore& store, std::string_view stored) {
    const std::string name =
        std::string(kRecoveryCopyPrefix) + std::to_string(store.clock().unix_millis()) + ".json";
    auto written = replace_file_atomically(store.folder() / name, stored, store.recovery_copy_options());
    if (!written) return fail(std::string(msg::kRecoveryCopyFailed) + written.error().text);
    return {};
}

Result<Json> recover(LocalStore& store, std::string_view stored, const Error& reading) {
    if (written_by_newer_format(stored)) return fail(reading);
    auto snapshot = TRY(or_database_failure(newest_readable_snapshot(store.db())));
    if (!snapshot) return fail(reading.text + std::string(msg::kNoRecoverySnapshot));
    TRY(keep_recovery_copy(store, stored));
    store.forget_checked_text();  // the row changes here, not through a save
    TRY(or_database_failure(
        rows::replace_current(store.db(), write_canonical_json(*snapshot), now_timestamp(store.clock()))));
    return std::move(*snapshot);
}

}  // namespace

Result<WorkspaceLoad> load_local_workspace(LocalStore& store) {
    WorkspaceLoad load;
    load.assets_dir = store.media_folder();
    const auto stored = TRY(or_database_failure(rows::read_current(store.db())));
    if (stored) {
        auto document = parse_workspace_text(*stored);
        if (document) {
            load.workspace = std::move(*document);
        } else {
            load.workspace = TRY(recover(store, *stored, document.error()));
            load.recovered = true;
        }
    }
    load.backup_available = TRY(or_database_failure(rows::any_snapshot(store.db())));
    return load;
}

}  // namespace pw
