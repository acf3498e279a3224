#pragma once
// Owning handles for SQLite's connection and statements, with failures as
// SQLite's own error description. Values only ever reach SQL as bound
// parameters; nothing here assembles statement text.

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "core/result.h"

namespace pw {

struct SqliteCloser {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using SqliteHandle = std::unique_ptr<sqlite3, SqliteCloser>;

// SQLite's description of the connection's last failure.
std::string sqlite_error_text(sqlite3* db);

// Runs statements that bind nothing and return no rows (pragmas, schema).
Result<void> sqlite_exec(sqlite3* db, const char* sql);

class Statement {
public:
    static Result<Statement> prepare(sqlite3* db, std::string_view sql);

    Result<void> bind_text(int index, std::string_view text);
    Result<void> bind_int(int index, std::int64_t value);

    // true: a row is ready to read; false: the statement is done.
    Result<bool> step();

    // Valid until the next step; a NULL reads as empty.
    std::string_view column_text(int column) const;
    std::int64_t column_int(int column) const;

private:
    struct Finalizer {
        void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
    };
    Statement(sqlite3* db, sqlite3_stmt* statement) : db_(db), statement_(statement) {}

    Result<void> check_bind(int rc);

    sqlite3* db_;
    std::unique_ptr<sqlite3_stmt, Finalizer> statement_;
};

// "BEGIN DEFERRED" now; "ROLLBACK" when it goes out of scope uncommitted, so
// an early return on any failure leaves the database as it was.
class Transaction {
public:
    static Result<Transaction> begin(sqlite3* db);
    Transaction(Transaction&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}
    Transaction& operator=(Transaction&&) = delete;
    ~Transaction();

    Result<void> commit();

private:
    explicit Transaction(sqlite3* db) : db_(db) {}
    sqlite3* db_;
};

}  // namespace pw
