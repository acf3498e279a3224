/*
 * Runs the SQL for two tables: workspace, where only the row with id 1 is used, and snapshots,
 * where a higher id means newer. Reads of a single text share one helper, and failures pass up
 * unchanged. No function here opens a transaction, so a caller that needs several of these steps
 * to stand or fall together has to open one around them.
 */
#include "storage/workspace_rows.h"

#include "storage/workspace_storage.h"

namespace pw::workspace_rows {
namespace {

// A query that finds no row succeeds with an empty optional, distinct from an SQL failure. The
// text is copied because the column's memory does not outlive the statement.
template <class... Values>
Result<std::optional<std::string>> first_text(sqlite3* db, std::string_view sql, const Values&... values) {
    auto statement = TRY(Statement::prepare_bound(db, sql, values...));
    if (!TRY(statement.step())) return std::optional<std::string>();
    return std::optional<std::string>(std::string(statement.column_text(0)));
}

}  // namespace

Result<std::optional<std::string>> read_current(sqlite3* db) {
    return first_text(db, "SELECT data FROM workspace WHERE id=1");
}

Result<void> write_current(sqlite3* db, std::string_view data, std::string_view updated_at) {
    return sqlite_run(db,
                      "INSERT INTO workspace(id,data,updated_at) VALUES(1,?1,?2) ON CONFLICT(id) DO UPDATE SET "
                      "data=excluded.data,updated_at=excluded.updated_at",
                      data, updated_at);
}

// Unlike write_current this never inserts: without a row 1 it changes nothing and still succeeds.
Result<void> replace_current(sqlite3* db, std::string_view data, std::string_view updated_at) {
    return sqlite_run(db, "UPDATE workspace SET data=?1,updated_at=?2 WHERE id=1", data, updated_at);
}

Result<std::int64_t> data_version(sqlite3* db) {
    auto statement = TRY(Statement::prepare(db, "PRAGMA data_version"));
    if (!TRY(statement.step())) return fail("PRAGMA data_version answered nothing");
    return statement.column_int(0);
}

Result<bool> any_snapshot(sqlite3* db) {
    auto statement = TRY(Statement::prepare(db, "SELECT EXISTS(SELECT 1 FROM snapshots)"));
    return TRY(statement.step()) && statement.column_int(0) != 0;
}

Result<std::optional<std::string>> newest_snapshot_time(sqlite3* db) {
    return first_text(db, "SELECT created_at FROM snapshots ORDER BY id DESC LIMIT 1");
}

Result<void> add_snapshot(sqlite3* db, std::string_view data, std::string_view created_at) {
    TRY(sqlite_run(db, "INSERT INTO snapshots(data,created_at) VALUES(?1,?2)", data, created_at));
    // Pruning follows the insert so that the new snapshot counts among those kept: with 30 stored,
    // the 31st pushes out the oldest.
    return sqlite_run(db, "DELETE FROM snapshots WHERE id NOT IN (SELECT id FROM snapshots ORDER BY id DESC LIMIT ?1)",
                      kKeptSnapshots);
}

Result<std::optional<std::string>> read_snapshot(sqlite3* db, std::int64_t id) {
    return first_text(db, "SELECT data FROM snapshots WHERE id=?1", id);
}

Result<void> visit_snapshots(sqlite3* db, const SnapshotVisitor& visit) {
    auto statement = TRY(Statement::prepare(db, "SELECT id,data,created_at FROM snapshots ORDER BY id DESC"));
    while (TRY(statement.step())) {
        // The text views last only for this call, since the next step replaces them; a visitor has
        // to copy what it keeps.
        if (!visit(statement.column_int(0), statement.column_text(1), statement.column_text(2))) break;
    }
    return {};
}

}  // namespace pw::workspace_rows
