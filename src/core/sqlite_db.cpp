/*
 * Opens SQLite connections, runs prepared statements and scopes transactions, turning SQLite's
 * result codes into Results that carry its error text. A statement is prepared on a connection,
 * bound, stepped, and its columns read while a row is current. Error text belongs to the
 * connection and a later call replaces it, so it is copied right after the failing call.
 * Statements and transactions hold the connection as a plain pointer, so the handle has to outlive
 * their use.
 */
#include "core/sqlite_db.h"

#include <fcntl.h>
#include <unistd.h>

#include <utility>

namespace pw {

namespace {

// SQLite makes a new database file with the process's default mode, usually
// readable by everyone, and gives its journal and WAL files the mode of the
// database. A new file made first, owner only, sets that mode for all of them.
void create_owner_only(const std::filesystem::path& file, int flags) {
    if (!(flags & SQLITE_OPEN_CREATE) || (flags & SQLITE_OPEN_MEMORY)) return;
    const std::string& name = file.native();
    // These names are not plain paths: the first two name databases without a lasting file, and a
    // URI is parsed by SQLite, so opening it literally would leave a stray file.
    if (name.empty() || name == ":memory:" || ((flags & SQLITE_OPEN_URI) && name.starts_with("file:"))) return;
    // O_EXCL leaves an existing file and its mode alone. The umask can only take bits away from
    // 0600, never add any.
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) ::close(fd);  // an existing file or any failure: SQLite's own open decides
}

}  // namespace

Result<SqliteHandle> sqlite_open(const std::filesystem::path& file, const SqliteOpenOptions& options) {
    create_owner_only(file, options.flags);
    sqlite3* raw = nullptr;
    const int rc =
        sqlite3_open_v2(file.c_str(), &raw, options.flags, options.vfs.empty() ? nullptr : options.vfs.c_str());
    // Owned before rc is looked at, because a failed open usually still hands back a connection
    // that has to be closed.
    SqliteHandle db(raw);
    if (rc != SQLITE_OK) return fail(raw != nullptr ? sqlite_error_text(raw) : sqlite3_errstr(rc));
    if (options.busy_timeout_millis > 0 && sqlite3_busy_timeout(raw, options.busy_timeout_millis) != SQLITE_OK) {
        return fail(sqlite_error_text(raw));
    }
    return db;
}

std::string sqlite_error_text(sqlite3* db) {
    if (db == nullptr) return sqlite3_errstr(SQLITE_NOMEM);
    return sqlite3_errmsg(db);
}

Result<void> sqlite_exec(sqlite3* db, const char* sql) {
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) return fail(sqlite_error_text(db));
    return {};
}

Result<Statement> Statement::prepare(sqlite3* db, std::string_view sql) {
    sqlite3_stmt* raw = nullptr;
    // The length is passed, so the view needs no terminating zero. Without a tail pointer,
    // anything after the first statement is ignored.
    const int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &raw, nullptr);
    Statement statement(db, raw);
    if (rc != SQLITE_OK) return fail(sqlite_error_text(db));
    return statement;
}

Result<void> Statement::check_bind(int rc) {
    if (rc != SQLITE_OK) return fail(sqlite_error_text(db_));
    return {};
}

Result<void> Statement::bind(int index, std::string_view text) {
    // SQLITE_TRANSIENT makes SQLite copy the text, so the caller's buffer may go away before the
    // step.
    return check_bind(sqlite3_bind_text64(statement_.get(), index, text.data(), text.size(), SQLITE_TRANSIENT,
                                          SQLITE_UTF8));
}

Result<void> Statement::bind(int index, std::int64_t value) {
    return check_bind(sqlite3_bind_int64(statement_.get(), index, value));
}

Result<void> Statement::bind(int index, std::nullopt_t) { return check_bind(sqlite3_bind_null(statement_.get(), index)); }

Result<bool> Statement::step() {
    const int rc = sqlite3_step(statement_.get());
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return fail(sqlite_error_text(db_));
}

Result<void> Statement::run() {
    while (TRY(step())) {
    }
    return {};
}

bool Statement::is_null(int column) const { return sqlite3_column_type(statement_.get(), column) == SQLITE_NULL; }

std::string_view Statement::column_text(int column) const {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement_.get(), column));
    if (text == nullptr) return {};
    // Asked for after the text, since reading the text may convert the value and the length has to
    // be that of the UTF-8 form.
    return {text, static_cast<std::size_t>(sqlite3_column_bytes(statement_.get(), column))};
}

int Statement::column_type(int column) const { return sqlite3_column_type(statement_.get(), column); }

std::int64_t Statement::column_int(int column) const { return sqlite3_column_int64(statement_.get(), column); }

std::optional<std::string> Statement::column_optional_text(int column) const {
    // Checked first, because column_text gives an empty view for NULL and for empty text alike.
    if (is_null(column)) return std::nullopt;
    return std::string(column_text(column));
}

std::optional<std::int64_t> Statement::column_optional_int(int column) const {
    if (is_null(column)) return std::nullopt;
    return column_int(column);
}

Result<Transaction> Transaction::begin(sqlite3* db, TransactionKind kind) {
    TRY(sqlite_exec(db, kind == TransactionKind::Immediate ? "BEGIN IMMEDIATE" : "BEGIN DEFERRED"));
    return Transaction(db);
}

Transaction::~Transaction() {
    // SQLite may have ended the transaction itself after an I/O error.
    if (db_ != nullptr && sqlite3_get_autocommit(db_) == 0) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

Result<void> Transaction::commit() {
    // A failed COMMIT returns here with db_ still set, which leaves the rollback to the
    // destructor.
    TRY(sqlite_exec(db_, "COMMIT"));
    db_ = nullptr;
    return {};
}

}  // namespace pw
