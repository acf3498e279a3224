#pragma once
// The local workspace database: `brolt.sqlite3` beside the media folder
// `assets`, in the application data folder (or an account's folder). Opening
// never migrates or repairs anything: a database that fails the quick check is
// left on disk exactly as it was, its WAL included, and the caller keeps the
// message instead of a store.

#include <cstdint>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/atomic_file.h"
#include "core/clock.h"
#include "core/result.h"
#include "core/sha256.h"
#include "core/sqlite_db.h"
#include "storage/wal_checkpointer.h"

namespace pw {

inline constexpr std::string_view kMediaFolderName = "assets";
inline constexpr std::string_view kDatabaseFileName = "brolt.sqlite3";

namespace local_store_message {
inline constexpr std::string_view kMediaFolderFailed = "无法创建素材目录：";
inline constexpr std::string_view kDatabaseFailed = "无法读写本地数据库，请保留数据目录并检查磁盘空间：";
inline constexpr std::string_view kIntegrityFailed = "本地数据库完整性检查未通过。请先备份数据目录，不要删除数据库。";
inline constexpr std::string_view kAssetScopeFailed = "无法启用本地素材读取：";
}  // namespace local_store_message

struct LocalStoreOptions {
    std::shared_ptr<const Clock> clock;  // the system clock when empty
    std::string vfs;                     // SQLite's default VFS when empty
    // The file-system seam of the recovery copy written beside the database.
    ReplaceOptions recovery_copy;
};

// The folder and its open connection. One holder at a time, one thread at a
// time (the store mutex of AppState serialises use); closed when dropped.
class LocalStore {
public:
    LocalStore(std::filesystem::path folder, SqliteHandle db, LocalStoreOptions options,
               std::unique_ptr<WalCheckpointer> checkpointer = nullptr);
    LocalStore(const LocalStore&) = delete;
    LocalStore& operator=(const LocalStore&) = delete;

    const std::filesystem::path& folder() const { return folder_; }
    std::filesystem::path media_folder() const { return folder_ / kMediaFolderName; }
    sqlite3* db() const { return db_.get(); }
    const Clock& clock() const { return *clock_; }
    const ReplaceOptions& recovery_copy_options() const { return recovery_copy_; }

    // The stored text this connection last wrote after checking it against
    // the document rules, and SQLite's data_version then: while no other
    // connection has committed since (the version is unchanged) and this one
    // has not written the row otherwise, the current row holds these bytes,
    // a valid document, and needs no reading.
    const std::string& checked_text() const { return checked_text_; }
    std::int64_t checked_data_version() const { return checked_data_version_; }
    void remember_checked_text(std::string text, std::int64_t data_version) {
        checked_text_ = std::move(text);
        checked_data_version_ = data_version;
    }
    void forget_checked_text() { checked_text_.clear(); }
    // What the document rules made of snapshot texts this store has already
    // checked, by the text's SHA-256: its number of canvases, or none when it
    // does not read as a workspace. A text's verdict never changes, so the
    // backup list checks each snapshot once, not at every listing; it keeps
    // only the snapshots that exist.
    using SnapshotVerdicts = std::map<Sha256Digest, std::optional<std::size_t>>;
    SnapshotVerdicts& snapshot_verdicts() { return snapshot_verdicts_; }
    // Until the log's fold into the database file that the last large commit
    // asked for has run (wal_checkpointer.h); at once when there is none.
    void wait_for_checkpoint() {
        if (checkpointer_) checkpointer_->wait_until_idle();
    }

private:
    std::filesystem::path folder_;
    SqliteHandle db_;
    std::shared_ptr<const Clock> clock_;
    ReplaceOptions recovery_copy_;
    std::string checked_text_;
    std::int64_t checked_data_version_ = 0;
    SnapshotVerdicts snapshot_verdicts_;
    // After the connection: it stops, and closes its own, before that one closes.
    std::unique_ptr<WalCheckpointer> checkpointer_;
};

// The store's message for a database failure: the fixed sentence and
// SQLite's description.
Error database_failure(const Error& sqlite_error);

Result<std::unique_ptr<LocalStore>> open_local_store(const std::filesystem::path& folder,
                                                     LocalStoreOptions options = {});

// What start-up keeps of the store: the store or the text that replaces it
// everywhere, and the media folder or a copy of that text.
struct StoreAtStartUp {
    Result<std::shared_ptr<LocalStore>> store;
    Result<std::filesystem::path> media_folder;
};

// Opens the store in the resolved data folder (its failure text is kept as
// it is) and then allows the media folder in the asset scope; when that
// fails the store is closed again and "无法启用本地素材读取：" + the error
// takes its place.
StoreAtStartUp open_store_at_start_up(const Result<std::filesystem::path>& data_folder,
                                      const std::function<Result<void>(const std::filesystem::path&)>& allow_in_asset_scope,
                                      LocalStoreOptions options = {});

}  // namespace pw
