/*
 * Creates or reopens an account's SQLite file below the data folder and makes sure it belongs to
 * that account. The order is fixed: the id is checked, the folders are made and checked level by
 * level, the file is checked and connected, and one transaction creates the schema and settles the
 * owner row. The helpers return OutboxError codes, which become text only in the public open.
 */
#include "cloud/outbox/outbox_database.h"

#include <sys/stat.h>

#include <cerrno>

#include "core/atomic_file.h"

namespace pw {
namespace {

namespace fs = std::filesystem;

constexpr OutboxError kStorage = OutboxError::StorageFailed;

// IF NOT EXISTS makes the script harmless to run on every open, but a table already in the file
// keeps its own definition, CHECKs or not. That is why check_outbox_owner tests types and state
// again. With canvas_id as its primary key, pending_mutations holds at most one mutation per
// canvas.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS outbox_owner (
    singleton INTEGER PRIMARY KEY CHECK(singleton = 1),
    schema_version INTEGER NOT NULL,
    account_id TEXT NOT NULL,
    environment TEXT NOT NULL CHECK(environment IN ('development','production')),
    state TEXT NOT NULL CHECK(state IN ('active','stopped'))
);
CREATE TABLE IF NOT EXISTS cloud_canvases (
    canvas_id TEXT PRIMARY KEY,
    account_id TEXT NOT NULL,
    local_project_id TEXT NOT NULL,
    local_version INTEGER NOT NULL CHECK(local_version >= 1 AND local_version <= 9007199254740991),
    acknowledged_version INTEGER NOT NULL CHECK(acknowledged_version >= 0 AND acknowledged_version <= local_version),
    base_revision TEXT,
    latest_json TEXT NOT NULL,
    blocked_json TEXT,
    last_ack_json TEXT
);
-- Covers the status read of the canvas list: the table's own columns after
-- latest_json sit behind its megabytes of overflow pages.
CREATE INDEX IF NOT EXISTS cloud_canvas_status ON cloud_canvases (
    canvas_id, account_id, local_project_id, local_version, acknowledged_version, base_revision,
    blocked_json, last_ack_json
);
CREATE TABLE IF NOT EXISTS pending_mutations (
    canvas_id TEXT PRIMARY KEY REFERENCES cloud_canvases(canvas_id),
    mutation_id TEXT NOT NULL UNIQUE,
    mutation_json TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS cloud_workspace (
    singleton INTEGER PRIMARY KEY CHECK(singleton = 1),
    workspace_json TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS transfer_metadata (
    key TEXT PRIMARY KEY,
    value_json TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS live_bindings (
    canvas_id TEXT PRIMARY KEY,
    base_revision TEXT NOT NULL
);
)sql";

Error error_of(OutboxError code) { return Error{std::string(outbox_error_text(code))}; }

// Carries a helper's code into the text errors of the public open. The void case has its own
// branch because there is no value to move out.
template <class T>
Result<T> as_text_result(OutboxResult<T> result) {
    if (!result) return fail(error_of(result.error()));
    if constexpr (std::is_void_v<T>) {
        return {};
    } else {
        return std::move(*result);
    }
}

OutboxResult<void> storage_step(const Result<void>& step) {
    if (!step) return fail(kStorage);
    return {};
}

// An existing folder is accepted; what it really is gets checked next.
OutboxResult<fs::path> make_plain_directory(const fs::path& path) {
    // EEXIST is also reported for a file or a symbolic link, so the check below must run in either
    // case.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return fail(kStorage);
    TRY(check_plain_directory(path, true));
    return path;
}

OutboxResult<fs::path> prepare_account_folder(const fs::path& data_folder, const CheckedAccount& account) {
    fs::path folder = TRY(ensure_outbox_dir(data_folder));
    // A level is checked before anything is made inside it, so a link in place of the environment
    // folder stops the loop before an account folder is created through it.
    for (const std::string_view level : {kOutboxFolder, account.environment(), std::string_view(account.id())}) {
        folder = TRY(make_plain_directory(folder / std::string(level)));
    }
    return folder;
}

// What the first open of a file creates, and what every later open finds.
OutboxResult<void> create_schema_and_owner(sqlite3* db, const CheckedAccount& account) {
    // Taking the write lock at the start makes two first opens run one after the other. Schema,
    // owner row and check share the transaction, so a failed check also rolls back the tables just
    // created.
    Transaction transaction = TRY(begin_outbox_transaction(db, TransactionKind::Immediate));
    TRY(storage_step(sqlite_exec(db, kSchema)));
    // An existing owner row stays as it is, even another account's; the check that follows finds
    // the mismatch.
    TRY(storage_step(sqlite_run(db,
                                "INSERT INTO outbox_owner VALUES (1, ?1, ?2, ?3, 'active') "
                                "ON CONFLICT(singleton) DO NOTHING",
                                kOutboxSchemaVersion, account.id(), account.environment())));
    TRY(check_outbox_owner(db, account, false));
    return commit_outbox_transaction(transaction);
}

OutboxResult<SqliteHandle> connect(const fs::path& file, const OutboxOpenOptions& options) {
    SqliteOpenOptions open;
    // NOMUTEX drops SQLite's own locking of the connection, so two threads must not use it at
    // once.
    open.flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW;
    open.vfs = options.vfs;
    open.busy_timeout_millis = 5000;
    auto db = sqlite_open(file, open);
    if (!db) return fail(kStorage);
    // Must run outside a transaction: inside one, SQLite ignores foreign_keys and cannot switch to
    // WAL.
    for (const char* pragma : {"PRAGMA foreign_keys = ON", "PRAGMA journal_mode = WAL", "PRAGMA synchronous = FULL"}) {
        TRY(storage_step(sqlite_exec(db->get(), pragma)));
    }
    return std::move(*db);
}

}  // namespace

OutboxResult<void> check_plain_directory(const fs::path& path, bool want_directory) {
    const auto kind = path_kind(path);
    if (!kind || *kind != (want_directory ? PathKind::Folder : PathKind::File)) return fail(kStorage);
    return {};
}

OutboxResult<fs::path> ensure_outbox_dir(const fs::path& folder) {
    TRY(check_plain_directory(folder, true));
    std::error_code error;
    // Runs after the check because canonical follows links and would hide that the folder itself
    // was one.
    fs::path resolved = fs::canonical(folder, error);
    if (error) return fail(kStorage);
    return resolved;
}

Result<OutboxHandle> open_outbox_database(const fs::path& data_folder, std::string_view account_id,
                                          const OutboxOpenOptions& options) {
    const CheckedAccount account = TRY(check_account_id(account_id));
    const fs::path folder = TRY(as_text_result(prepare_account_folder(data_folder, account)));
    const fs::path file = folder / std::string(kOutboxFileName);
    // A missing file is left for connect to create.
    if (const auto kind = path_kind(file); kind && *kind != PathKind::Missing) {
        TRY(as_text_result(check_plain_directory(file, false)));
    }
    SqliteHandle connection = TRY(as_text_result(connect(file, options)));
    TRY(as_text_result(create_schema_and_owner(connection.get(), account)));
    return OutboxHandle{account, std::move(connection)};
}

// The version is compared before the account, so a row with version 2 and another account gives
// StoredDataInvalid, not OwnerMismatch.
OutboxResult<void> check_outbox_owner(sqlite3* db, const CheckedAccount& account, bool require_active) {
    auto statement =
        Statement::prepare(db, "SELECT schema_version, account_id, environment, state FROM outbox_owner WHERE singleton = 1");
    if (!statement) return fail(kStorage);
    const auto row = statement->step();
    if (!row || !*row) return fail(kStorage);
    // SQLite converts silently when a column is read: the text 'one' would come back as the
    // integer 0, and the number 7 as the text "7". So the types are tested before any value is
    // read.
    for (const auto& [column, type] : {std::pair{0, SQLITE_INTEGER}, {1, SQLITE_TEXT}, {2, SQLITE_TEXT}, {3, SQLITE_TEXT}}) {
        if (statement->column_type(column) != type) return fail(kStorage);
    }
    if (statement->column_int(0) != kOutboxSchemaVersion) return fail(OutboxError::StoredDataInvalid);
    if (statement->column_text(1) != account.id() || statement->column_text(2) != account.environment()) {
        return fail(OutboxError::OwnerMismatch);
    }
    const std::string_view state = statement->column_text(3);
    if (state == "stopped") {
        if (require_active) return fail(OutboxError::Stopped);
        return {};
    }
    if (state != "active") return fail(OutboxError::StoredDataInvalid);
    return {};
}

OutboxResult<void> check_outbox_owner(const OutboxHandle& outbox, bool require_active) {
    return check_outbox_owner(outbox.db(), outbox.account, require_active);
}

OutboxResult<void> delete_pending_mutation(sqlite3* db, std::string_view canvas_id) {
    return storage_step(sqlite_run(db, "DELETE FROM pending_mutations WHERE canvas_id = ?1", canvas_id));
}

OutboxResult<Transaction> begin_outbox_transaction(sqlite3* db, TransactionKind kind) {
    auto transaction = Transaction::begin(db, kind);
    if (!transaction) return fail(kStorage);
    return std::move(*transaction);
}

OutboxResult<void> commit_outbox_transaction(Transaction& transaction) { return storage_step(transaction.commit()); }

}  // namespace pw
