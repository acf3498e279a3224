#pragma once
// The statements of the workspace database, one small function each. Failures
// are SQLite's own text; the operations add the store's sentence.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "core/sqlite_db.h"

namespace pw::workspace_rows {

Result<std::optional<std::string>> read_current(sqlite3* db);
Result<void> write_current(sqlite3* db, std::string_view data, std::string_view updated_at);
Result<void> replace_current(sqlite3* db, std::string_view data, std::string_view updated_at);

// SQLite's count of commits by other connections, as this one sees it.
Result<std::int64_t> data_version(sqlite3* db);

Result<bool> any_snapshot(sqlite3* db);
Result<std::optional<std::string>> newest_snapshot_time(sqlite3* db);
// Adds the snapshot and deletes all but the newest kKeptSnapshots.
Result<void> add_snapshot(sqlite3* db, std::string_view data, std::string_view created_at);
Result<std::optional<std::string>> read_snapshot(sqlite3* db, std::int64_t id);

// Visits snapshots newest first until the visitor answers false.
using SnapshotVisitor = std::function<bool(std::int64_t id, std::string_view data, std::string_view created_at)>;
Result<void> visit_snapshots(sqlite3* db, const SnapshotVisitor& visit);

}  // namespace pw::workspace_rows
