#pragma once
// Ways to leave a workspace database as a crash or a failing disk would:
// a committed change that still sits in the WAL, and a table whose root page
// is garbage. Call them while no connection is open.

#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace pw::testing {

// Runs the statements on a connection that does not fold its WAL into the
// main file on close, so the change stays in `-wal`.
inline void leave_change_in_wal(const std::filesystem::path& db_file, const char* sql) {
    sqlite3* db = nullptr;
    if (sqlite3_open(db_file.c_str(), &db) != SQLITE_OK) std::abort();
    sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
    sqlite3_close(db);
}

// Fills the root page of the table with garbage in the main file.
inline void damage_table_root(const std::filesystem::path& db_file, std::string_view table) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(db_file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) std::abort();
    sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, "SELECT rootpage, (SELECT page_size FROM pragma_page_size) FROM sqlite_master WHERE name=?1",
                       -1, &statement, nullptr);
    sqlite3_bind_text(statement, 1, table.data(), static_cast<int>(table.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(statement) != SQLITE_ROW) std::abort();
    const auto page = sqlite3_column_int64(statement, 0);
    const auto page_size = sqlite3_column_int64(statement, 1);
    sqlite3_finalize(statement);
    sqlite3_close(db);
    std::fstream file(db_file, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp((page - 1) * page_size);
    const std::string garbage(static_cast<std::size_t>(page_size), '\xAB');
    file.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
}

}  // namespace pw::testing
