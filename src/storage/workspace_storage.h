#pragma once
// The storage operations of the local workspace on an open LocalStore: the
// current document in the one row of `workspace`, earlier versions in
// `snapshots` (the user's backups, the newest 30 kept), a snapshot of the
// previous version at most once a minute on routine saves, and recovery from
// the newest readable snapshot when the stored document cannot be read. Each
// change is one transaction; the caller holds the store lock throughout.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "storage/local_store.h"
#include "storage/workspace_document.h"

namespace pw {

inline constexpr std::int64_t kKeptSnapshots = 30;
inline constexpr std::int64_t kSnapshotIntervalSeconds = 60;
inline constexpr std::string_view kRecoveryCopyPrefix = "recovered-original-";

namespace workspace_store_message {
inline constexpr std::string_view kNoRecoverySnapshot = "。没有可用的恢复快照，原始数据库已保留。";
inline constexpr std::string_view kRecoveryCopyFailed = "无法保留损坏数据副本：";
inline constexpr std::string_view kTooLarge = "画布数据超过 32 MB，请拆分画布";
inline constexpr std::string_view kSnapshotNotFound = "找不到恢复快照";
}  // namespace workspace_store_message

// The answer of load_workspace, local or cloud.
struct WorkspaceLoad {
    std::optional<Json> workspace;  // none while nothing is stored
    std::filesystem::path assets_dir;
    bool recovered = false;  // this load replaced an unreadable document from a snapshot
    bool backup_available = false;
};

struct BackupEntry {
    std::int64_t id = 0;
    std::string created_at;  // as stored
    std::size_t project_count = 0;
};

// Whether a save that replaces a readable, different document keeps it as a
// snapshot only when the newest snapshot is a minute old, or always.
enum class SnapshotRule { OncePerMinute, Always };

Result<WorkspaceLoad> load_local_workspace(LocalStore& store);
Result<void> save_local_workspace(LocalStore& store, const Json& document, SnapshotRule rule);
// The same for a document already checked and in its stored form.
Result<void> save_local_workspace(LocalStore& store, CheckedWorkspace document, SnapshotRule rule);
// A routine save, then the given document as a snapshot of its own.
Result<void> checkpoint_local_workspace(LocalStore& store, const Json& document);
Result<void> checkpoint_local_workspace(LocalStore& store, CheckedWorkspace document);
// The restored document, which is current afterwards; the snapshot stays.
Result<Json> restore_local_backup(LocalStore& store, std::int64_t snapshot_id);
// Newest first; snapshots that no longer read as a workspace are left out.
Result<std::vector<BackupEntry>> list_local_backups(LocalStore& store);

// The answers as JSON text, keys in the order the UI's records name them
// (workspace, assetsDir, recovered, backupAvailable; id, createdAt,
// projectCount).
std::string write_workspace_load(const WorkspaceLoad& load);
std::string write_backup_entries(const std::vector<BackupEntry>& entries);

}  // namespace pw
