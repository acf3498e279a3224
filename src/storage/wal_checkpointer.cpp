#include "storage/wal_checkpointer.h"

#include <utility>

#include "core/result.h"

namespace pw {

WalCheckpointer::WalCheckpointer(std::filesystem::path file, std::string vfs)
    : file_(std::move(file)), vfs_(std::move(vfs)), thread_([this] { run(); }) {}

WalCheckpointer::~WalCheckpointer() {
    {
        std::lock_guard guard(lock_);
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void WalCheckpointer::watch(sqlite3* writer) { sqlite3_wal_hook(writer, on_commit, this); }

int WalCheckpointer::on_commit(void* self, sqlite3* writer, const char* schema, int frames) {
    if (frames < kCheckpointFrames) return SQLITE_OK;
    auto* checkpointer = static_cast<WalCheckpointer*>(self);
    if (checkpointer->inline_only_) {
        (void)sqlite3_wal_checkpoint(writer, schema);
    } else {
        checkpointer->request();
    }
    return SQLITE_OK;
}

void WalCheckpointer::request() {
    {
        std::lock_guard guard(lock_);
        requested_ = true;
    }
    changed_.notify_all();
}

void WalCheckpointer::wait_until_idle() {
    std::unique_lock guard(lock_);
    changed_.wait(guard, [this] { return stopping_ || (!requested_ && !running_); });
}

void WalCheckpointer::run() {
    std::unique_lock guard(lock_);
    for (;;) {
        changed_.wait(guard, [this] { return stopping_ || requested_; });
        if (stopping_) break;
        requested_ = false;
        running_ = true;
        guard.unlock();
        checkpoint();
        guard.lock();
        running_ = false;
        changed_.notify_all();
    }
}

// A connection of its own for each fold, closed again at once: while it is
// open the writer's connection could not leave WAL mode. A failure leaves the
// frames in the log, where every reader finds them and the next fold (or the
// next open) takes them.
void WalCheckpointer::checkpoint() {
    const auto connection = [&]() -> Result<SqliteHandle> {
        SqliteOpenOptions options;
        options.flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
        options.vfs = vfs_;
        SqliteHandle db = TRY(sqlite_open(file_, options));
        // A connection knows the file is in WAL mode only once it has read
        // it; until then a checkpoint does nothing.
        TRY(sqlite_exec(db.get(), "SELECT 1 FROM sqlite_master LIMIT 1"));
        return db;
    }();
    if (!connection) {
        inline_only_ = true;
        return;
    }
    (void)sqlite3_wal_checkpoint_v2(connection->get(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
}

}  // namespace pw
