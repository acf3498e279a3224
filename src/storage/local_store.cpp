#include "storage/local_store.h"

#include <cerrno>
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
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(file.c_str(), &raw,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX,
                                   vfs.empty() ? nullptr : vfs.c_str());
    SqliteHandle db(raw);
    if (rc != SQLITE_OK) return fail(raw != nullptr ? sqlite_error_text(raw) : sqlite3_errstr(rc));
    return db;
}

// The first column of the first row, as text.
Result<std::string> quick_check(sqlite3* db) {
    auto statement = TRY(Statement::prepare(db, "PRAGMA quick_check"));
    if (!TRY(statement.step())) return std::string();
    return std::string(statement.column_text(0));
}

// Busy time-out, the pragmas and the schema. A connection that finds the
// database damaged must not fold the WAL into the main file when it closes,
// so checkpoints on close stay off until the check has passed.
Result<void> configure(sqlite3* db) {
    if (sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr) != SQLITE_OK ||
        sqlite3_busy_timeout(db, kBusyTimeoutMillis) != SQLITE_OK) {
        return fail(sqlite_error_text(db));
    }
    return sqlite_exec(db, kSetUp);
}

Result<void> allow_checkpoint_on_close(sqlite3* db) {
    if (sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 0, nullptr) != SQLITE_OK) {
        return fail(sqlite_error_text(db));
    }
    return {};
}

}  // namespace

LocalStore::LocalStore(std::filesystem::path folder, SqliteHandle db, LocalStoreOptions options)
    : folder_(std::move(folder)),
      db_(std::move(db)),
      clock_(options.clock ? std::move(options.clock) : std::make_shared<SystemClock>()),
      recovery_copy_(std::move(options.recovery_copy)) {}

Error database_failure(const Error& sqlite_error) {
    return Error{std::string(msg::kDatabaseFailed) + sqlite_error.text};
}

Result<std::unique_ptr<LocalStore>> open_local_store(const std::filesystem::path& folder, LocalStoreOptions options) {
    // A relative name could read as a "file:" URI; the data folder never is one.
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(folder, error);
    if (error) return fail(std::string(msg::kMediaFolderFailed) + os_error_text(error));
    TRY(create_media_folder(absolute / kMediaFolderName));
    auto db = open_connection(absolute / kDatabaseFileName, options.vfs);
    if (!db) return fail(database_failure(db.error()));
    if (auto ok = configure(db->get()); !ok) return fail(database_failure(ok.error()));
    auto verdict = quick_check(db->get());
    if (!verdict) return fail(database_failure(verdict.error()));
    if (*verdict != "ok") return fail(std::string(msg::kIntegrityFailed));
    if (auto ok = allow_checkpoint_on_close(db->get()); !ok) return fail(database_failure(ok.error()));
    return std::make_unique<LocalStore>(absolute, std::move(*db), std::move(options));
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
