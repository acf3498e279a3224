#pragma once
// Folds the store's write-ahead log into the database file on a thread of
// its own. SQLite's automatic checkpoint runs inside the commit that fills
// the log, so a large save would wait for the copy of every page into the
// main file and that file's sync on top of its own durable commit. The
// commit is durable once its frames are synced in the log (synchronous
// FULL); the fold can follow it. A passive checkpoint never blocks the
// writer, and one cut short by a kill is redone from the log on the next open.

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "core/sqlite_db.h"

namespace pw {

// SQLite's own threshold for its automatic checkpoint.
inline constexpr int kCheckpointFrames = 1000;

class WalCheckpointer {
public:
    WalCheckpointer(std::filesystem::path file, std::string vfs);
    ~WalCheckpointer();  // lets a running checkpoint finish; a pending one is left to the log
    WalCheckpointer(const WalCheckpointer&) = delete;
    WalCheckpointer& operator=(const WalCheckpointer&) = delete;

    // Installs the commit hook on the writer's connection in place of
    // SQLite's automatic checkpoint: a commit that leaves kCheckpointFrames
    // or more in the log asks for a checkpoint here.
    void watch(sqlite3* writer);
    // Until no asked-for checkpoint is waiting or running.
    void wait_until_idle();

private:
    static int on_commit(void* self, sqlite3* writer, const char* schema, int frames);
    void request();
    void run();
    void checkpoint();

    const std::filesystem::path file_;
    const std::string vfs_;
    // Set when this thread could not open its connection: the writer's
    // commits then fold the log themselves, as SQLite would.
    std::atomic<bool> inline_only_{false};
    std::mutex lock_;
    std::condition_variable changed_;
    bool requested_ = false;
    bool running_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace pw
