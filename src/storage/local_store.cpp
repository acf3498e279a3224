#include "storage/local_store.h"

#include <system_error>
#include <utility>

#include "core/os_error.h"

namespace pw {
namespace {

namespace msg = local_store_message;

constexpr const char* kSetUp =
    "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; PRAGMA foreign_keys=ON;"
    "CREATE TABLE IF NOT EXISTS workspace (id INTEGER PRIMARY KEY CHECK(id=1), data TEXT NOT NULL, updated_at TEXT "
    "NOT NULL);"
    "CREATE TABLE IF NOT EXISTS snapshots (id INTEGER PRIMARY KEY AUTOINCREMENT, data TEXT NOT NULL, created_at "
    "TEXT NOT NULL);";

constexpr int kBusyTimeoutMillis = 10'000;

Result<void> create_media_folder(const std::filesystem::path& media) {
    std::error_code error;
    std::filesystem::create_directories(media, error);
    // An existing file of that name is no folder, whatever the call said.
    if (!error && !std::filesystem::is_directory(media, error) && !error) {
        error = std::make_error_code(std::errc::file_exists);
    }
    if (error) return fail(std::string(msg::kMediaFolderFailed) + os_error_text(error));
    return {};
}

Result<SqliteHandle> open_connection(const std::filesystem::path& file, const std::string& vfs) {
    SqliteOpenOptions options;
    options.flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
    options.vfs = vfs;
    options.busy_timeout_millis = kBusyTimeoutMillis;
    return sqlite_open(file, options);
}

// The first column of the first row, as text.
Result<std::string> quick_check(sqlite3* db) {
    auto statement = TRY(Statement::prepare(db, "PRAGMA quick_check"));
    if (!TRY(statement.step())) return std::string();
    return std::string(statement.column_text(0));
}

// A connection that finds the database damaged must not fold the WAL into
// the main file when it closes, so checkpoints on close stay off until the
// check has passed.
enum class CheckpointOnClose { Off, On };

Result<void> set_checkpoint_on_close(sqlite3* db, CheckpointOnClose mode) {
    const int off = mode == CheckpointOnClose::Off ? 1 : 0;
    if (sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, off, nullptr) != SQLITE_OK) {
        return fail(sqlite_error_text(db));
    }
    return {};
}

// The connection to a file that passed the check, set up. A file that fails
// the check gets the integrity sentence; any other failure the database one.
Result<SqliteHandle> open_checked_database(const std::filesystem::path& file, const std::string& vfs) {
    bool damaged = false;
    auto db = [&]() -> Result<SqliteHandle> {
        SqliteHandle connection = TRY(open_connection(file, vfs));
        sqlite3* raw = connection.get();
        TRY(set_checkpoint_on_close(raw, CheckpointOnClose::Off));
        // The check comes before the set-up: switching a rollback-journal file
        // to WAL rewrites its header, and a damaged file must stay as it was.
        if (TRY(quick_check(raw)) != "ok") {
            damaged = true;
            return fail(Error{});
        }
        TRY(sqlite_exec(raw, kSetUp));
        TRY(set_checkpoint_on_close(raw, CheckpointOnClose::On));
        return connection;
    }();
    if (damaged) return fail(std::string(msg::kIntegrityFailed));
    if (!db) return fail(database_failure(db.error()));
    return db;
}

}  // namespace

LocalStore::LocalStore(std::filesystem::path folder, SqliteHandle db, LocalStoreOptions options,
                       std::unique_ptr<WalCheckpointer> checkpointer)
    : folder_(std::move(folder)),
      db_(std::move(db)),
      clock_(options.clock ? std::move(options.clock) : std::make_shared<SystemClock>()),
      recovery_copy_(std::move(options.recovery_copy)),
      checkpointer_(std::move(checkpointer)) {
    if (checkpointer_) checkpointer_->watch(db_.get());
}

Error database_failure(const Error& sqlite_error) {
    return Error{std::string(msg::kDatabaseFailed) + sqlite_error.text};
}

Result<std::unique_ptr<LocalStore>> open_local_store(const std::filesystem::path& folder, LocalStoreOptions options) {
    // A relative name could read as a "file:" URI; the data folder never is one.
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(folder, error);
    if (error) return fail(std::string(msg::kMediaFolderFailed) + os_error_text(error));
    TRY(create_media_folder(absolute / kMediaFolderName));
    auto db = open_checked_database(absolute / kDatabaseFileName, options.vfs);
    if (!db) return fail(db.error());
    // Only for a file that passed the check.
    auto checkpointer = std::make_unique<WalCheckpointer>(absolute / kDatabaseFileName, options.vfs);
    return std::make_unique<LocalStore>(absolute, std::move(*db), std::move(options), std::move(checkpointer));
}

StoreAtStartUp open_store_at_start_up(const Result<std::filesystem::path>& data_folder,
                                      const std::function<Result<void>(const std::filesystem::path&)>& allow_in_asset_scope,
                                      LocalStoreOptions options) {
    auto opened = [&]() -> Result<std::shared_ptr<LocalStore>> {
        const std::filesystem::path folder = TRY(data_folder);
        std::shared_ptr<LocalStore> store = TRY(open_local_store(folder, std::move(options)));
        if (auto allowed = allow_in_asset_scope(store->media_folder()); !allowed) {
            return fail(std::string(msg::kAssetScopeFailed) + allowed.error().text);
        }
        return store;
    }();
    StoreAtStartUp result{opened, fail(Error{})};
    if (opened) {
        result.media_folder = (*opened)->media_folder();
    } else {
        result.media_folder = fail(opened.error());
    }
    return result;
}

}  // namespace pw
