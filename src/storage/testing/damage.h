#pragma once
// Ways to leave a workspace database as a crash or a failing disk would:
// a committed change that still sits in the WAL, and a table whose root page
// is garbage. Call them while no connection is open.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "core/sqlite_db.h"

namespace pw::testing {

// A connection that does not fold its WAL into the main file on close.
inline SqliteHandle open_without_checkpoint(const std::filesystem::path& db_file) {
    SqliteOpenOptions options;
    options.flags = SQLITE_OPEN_READWRITE;
    auto db = sqlite_open(db_file, options);
    if (!db) std::abort();
    sqlite3_db_config(db->get(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    return std::move(*db);
}

// Runs the statements so that the change stays in `-wal`.
inline void leave_change_in_wal(const std::filesystem::path& db_file, const char* sql) {
    if (!sqlite_exec(open_without_checkpoint(db_file).get(), sql)) std::abort();
}

// Fills the root page of the table with garbage in the main file.
inline void damage_table_root(const std::filesystem::path& db_file, std::string_view table) {
    std::int64_t page = 0;
    std::int64_t page_size = 0;
    {
        SqliteHandle db = open_without_checkpoint(db_file);
        auto statement = Statement::prepare_bound(
            db.get(), "SELECT rootpage, (SELECT page_size FROM pragma_page_size) FROM sqlite_master WHERE name=?1",
            table);
        if (!statement || !statement->step().value_or(false)) std::abort();
        page = statement->column_int(0);
        page_size = statement->column_int(1);
    }
    std::fstream file(db_file, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp((page - 1) * page_size);
    const std::string garbage(static_cast<std::size_t>(page_size), '\xAB');
    file.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
}

}  // namespace pw::testing
