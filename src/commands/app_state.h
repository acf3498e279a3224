#pragma once
// The one record through which every command reaches the media folder, the
// local store, the clipboard memory and the cloud contexts; built once by the
// setup step and shared by all threads until exit. A text in place of a value
// is what start-up could not make available, answered by every command that
// needs it; it is never retried.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "cloud/cloud_context.h"
#include "core/poisonable_mutex.h"
#include "core/result.h"

namespace pw {

inline constexpr std::string_view kStoreTaskInterrupted = "存储任务异常中断，请重启苇匣";
// Work that exists only for the local store, asked for in cloud mode.
inline constexpr std::string_view kCloudLocalBackupUnavailable = "cloud_local_backup_unavailable";

class LocalStore;        // the local workspace database
struct ClipboardMemory;  // the program's last copy to the system clipboard

using StoreSlot = Result<std::shared_ptr<LocalStore>>;

struct ClipboardSlot {
    std::uint64_t generation = 0;
    std::shared_ptr<const ClipboardMemory> memory;  // none at start
};

struct AppState {
    Result<std::filesystem::path> media_folder;
    Result<std::shared_ptr<CloudContext>> cloud_context;  // sign-in and account commands
    Result<std::shared_ptr<CloudContext>> data_context;   // decides the scope of data commands
    std::shared_ptr<PoisonableMutex<StoreSlot>> store;
    std::shared_ptr<PoisonableMutex<ClipboardSlot>> clipboard;
};

// The data context and the scope it accepted the command under.
struct CapturedScope {
    std::shared_ptr<CloudContext> context;
    WorkspaceScope scope;
};

Result<CapturedScope> capture_workspace_scope(const AppState& app, std::optional<std::uint64_t> expected);

Result<std::shared_ptr<CloudContext>> get_cloud_context(const AppState& app);

using StoreGuard = PoisonableMutex<StoreSlot>::Guard;

// The start of every blocking task that works on the local store: the scope
// re-checked under the session lock, then the store lock taken after it. Both
// stay held while this lives; the store lock is released first.
struct LocalStoreTask {
    SessionGuard session;
    StoreGuard store;

    LocalStore& local_store() const { return ***store; }
};

Result<LocalStoreTask> begin_local_store_task(const AppState& app, const CapturedScope& captured);

// The deep-link canvas waiting for the main view; its lock is always taken
// alone and briefly.
class PendingOpenCanvas {
public:
    void put(std::string canvas_id);
    // The waiting id, leaving none; nullopt also when the lock is poisoned.
    std::optional<std::string> take();

    PoisonableMutex<std::optional<std::string>>& slot() { return slot_; }

private:
    PoisonableMutex<std::optional<std::string>> slot_;
};

}  // namespace pw
