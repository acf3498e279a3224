#pragma once
// Owning handles for SQLite's connection and statements, with failures as
// SQLite's own error description; a caller that answers with texts of its own
// maps them at its boundary. Values only ever reach SQL as bound parameters,
// and a NULL stays a NULL both ways.

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/result.h"

namespace pw {

struct SqliteCloser {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using SqliteHandle = std::unique_ptr<sqlite3, SqliteCloser>;

struct SqliteOpenOptions {
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;  // SQLite's open flags
    // A registered VFS by name (tests fail chosen writes this way); SQLite's
    // default when empty.
    std::string vfs;
    int busy_timeout_millis = 0;
};

Result<SqliteHandle> sqlite_open(const std::filesystem::path& file, const SqliteOpenOptions& options);

// SQLite's description of the connection's last failure.
std::string sqlite_error_text(sqlite3* db);

// Runs statements that bind nothing and return no rows (pragmas, schema).
Result<void> sqlite_exec(sqlite3* db, const char* sql);

class Statement {
public:
    static Result<Statement> prepare(sqlite3* db, std::string_view sql);
    // Prepared with the values bound to ?1, ?2, ... in turn.
    template <class... Values>
    static Result<Statement> prepare_bound(sqlite3* db, std::string_view sql, const Values&... values) {
        Statement statement = TRY(prepare(db, sql));
        int index = 0;
        Result<void> bound;
        [[maybe_unused]] auto bind_next = [&](const auto& value) {
            if (bound) bound = statement.bind(++index, value);
        };
        (bind_next(values), ...);
        TRY(bound);
        return statement;
    }

    Result<void> bind(int index, std::string_view text);
    Result<void> bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
    Result<void> bind(int index, const char* text) { return bind(index, std::string_view(text)); }
    Result<void> bind(int index, std::int64_t value);
    Result<void> bind(int index, int value) { return bind(index, std::int64_t{value}); }
    Result<void> bind(int index, bool value) { return bind(index, std::int64_t{value ? 1 : 0}); }
    Result<void> bind(int index, std::nullopt_t);
    template <class T>
    Result<void> bind(int index, const std::optional<T>& value) {
        if (!value) return bind(index, std::nullopt);
        return bind(index, *value);
    }

    // true: a row is ready to read; false: the statement is done.
    Result<bool> step();
    // Steps until the statement is done, for statements that answer no rows.
    Result<void> run();

    bool is_null(int column) const;
    // SQLITE_INTEGER, SQLITE_FLOAT, SQLITE_TEXT, SQLITE_BLOB or SQLITE_NULL, for
    // readers that refuse a value of another storage class.
    int column_type(int column) const;
    // Valid until the next step. For NOT NULL columns: a NULL reads as empty.
    std::string_view column_text(int column) const;
    std::int64_t column_int(int column) const;
    std::optional<std::string> column_optional_text(int column) const;
    std::optional<std::int64_t> column_optional_int(int column) const;

private:
    struct Finalizer {
        void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
    };
    Statement(sqlite3* db, sqlite3_stmt* statement) : db_(db), statement_(statement) {}

    Result<void> check_bind(int rc);

    sqlite3* db_;
    std::unique_ptr<sqlite3_stmt, Finalizer> statement_;
};

// One statement with its values bound, stepped to its end.
template <class... Values>
Result<void> sqlite_run(sqlite3* db, std::string_view sql, const Values&... values) {
    Statement statement = TRY(Statement::prepare_bound(db, sql, values...));
    return statement.run();
}

// Deferred takes SQLite's write lock at the first write; Immediate takes it
// at the start, so a writer never fails half-way on a lock a reader upgraded.
enum class TransactionKind { Deferred, Immediate };

// Begun now; rolled back when it goes out of scope uncommitted (a failed
// COMMIT included), so an early return on any failure leaves the database as
// it was.
class Transaction {
public:
    static Result<Transaction> begin(sqlite3* db, TransactionKind kind);
    Transaction(Transaction&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}
    Transaction& operator=(Transaction&&) = delete;
    ~Transaction();

    Result<void> commit();

private:
    explicit Transaction(sqlite3* db) : db_(db) {}
    sqlite3* db_;
};

}  // namespace pw
