/*
 * Wraps SQLite's default VFS so that a chosen write or sync returns an I/O error while other calls
 * pass through. SQLite opens a file through fault_open, which places the real file behind a
 * wrapper whose method table leads to the functions here. Writes and syncs raise process-wide
 * counters, and should_fail compares the new count with the armed target. FaultVfs sets and reads
 * that shared state; its instance() has to run before a database is opened under this VFS name,
 * because it does the registration.
 */
#include "core/testing/fault_vfs.h"

#include <sqlite3.h>

#include <atomic>
#include <cstdlib>
#include <mutex>

namespace pw::testing {
namespace {

struct Faults {
    std::atomic<std::int64_t> writes{0};
    std::atomic<std::int64_t> syncs{0};
    // -1 means nothing is armed; otherwise the value of a FaultKind.
    std::atomic<int> armed_kind{-1};
    std::atomic<std::int64_t> armed_at{0};  // counter value at which to fail
    std::atomic<bool> from_then_on{false};
    std::atomic<bool> fired{false};
};

Faults& faults() {
    static Faults instance;
    return instance;
}

// Set before the VFS is registered and not changed afterwards, so the callbacks read it without a
// lock.
sqlite3_vfs* real_vfs = nullptr;

// count is the caller's own incremented value, so of several threads only one sees a given number.
// With a target of 12, Once fails call 12 alone, while FromThenOn fails 12, 13 and onward until
// disarmed.
bool should_fail(FaultKind kind, std::int64_t count) {
    Faults& f = faults();
    if (f.armed_kind.load() != static_cast<int>(kind)) return false;
    const std::int64_t at = f.armed_at.load();
    const bool hit = f.from_then_on.load() ? count >= at : count == at;
    if (hit) f.fired.store(true);
    return hit;
}

// base has to stay the first member: SQLite passes around a pointer to it, and real_of casts that
// back to the whole wrapper. real points into the same allocation, so it is not freed separately.
struct FaultFile {
    sqlite3_file base;
    sqlite3_file* real;
};

sqlite3_file* real_of(sqlite3_file* file) { return reinterpret_cast<FaultFile*>(file)->real; }

int fault_close(sqlite3_file* f) { return real_of(f)->pMethods->xClose(real_of(f)); }
int fault_read(sqlite3_file* f, void* out, int n, sqlite3_int64 offset) {
    return real_of(f)->pMethods->xRead(real_of(f), out, n, offset);
}
int fault_write(sqlite3_file* f, const void* data, int n, sqlite3_int64 offset) {
    // Counted before the decision, so failed writes count too. The real write is skipped, and
    // nothing of the failed call reaches the file.
    if (should_fail(FaultKind::Write, ++faults().writes)) return SQLITE_IOERR_WRITE;
    return real_of(f)->pMethods->xWrite(real_of(f), data, n, offset);
}
int fault_truncate(sqlite3_file* f, sqlite3_int64 size) { return real_of(f)->pMethods->xTruncate(real_of(f), size); }
int fault_sync(sqlite3_file* f, int flags) {
    if (should_fail(FaultKind::Sync, ++faults().syncs)) return SQLITE_IOERR_FSYNC;
    return real_of(f)->pMethods->xSync(real_of(f), flags);
}
int fault_file_size(sqlite3_file* f, sqlite3_int64* size) { return real_of(f)->pMethods->xFileSize(real_of(f), size); }
int fault_lock(sqlite3_file* f, int level) { return real_of(f)->pMethods->xLock(real_of(f), level); }
int fault_unlock(sqlite3_file* f, int level) { return real_of(f)->pMethods->xUnlock(real_of(f), level); }
int fault_check_reserved(sqlite3_file* f, int* out) {
    return real_of(f)->pMethods->xCheckReservedLock(real_of(f), out);
}
int fault_file_control(sqlite3_file* f, int op, void* arg) {
    return real_of(f)->pMethods->xFileControl(real_of(f), op, arg);
}
int fault_sector_size(sqlite3_file* f) { return real_of(f)->pMethods->xSectorSize(real_of(f)); }
int fault_device(sqlite3_file* f) { return real_of(f)->pMethods->xDeviceCharacteristics(real_of(f)); }
int fault_shm_map(sqlite3_file* f, int region, int size, int extend, void volatile** out) {
    return real_of(f)->pMethods->xShmMap(real_of(f), region, size, extend, out);
}
int fault_shm_lock(sqlite3_file* f, int offset, int n, int flags) {
    return real_of(f)->pMethods->xShmLock(real_of(f), offset, n, flags);
}
void fault_shm_barrier(sqlite3_file* f) { real_of(f)->pMethods->xShmBarrier(real_of(f)); }
int fault_shm_unmap(sqlite3_file* f, int delete_flag) { return real_of(f)->pMethods->xShmUnmap(real_of(f), delete_flag); }
int fault_fetch(sqlite3_file* f, sqlite3_int64 offset, int n, void** out) {
    return real_of(f)->pMethods->xFetch(real_of(f), offset, n, out);
}
int fault_unfetch(sqlite3_file* f, sqlite3_int64 offset, void* page) {
    return real_of(f)->pMethods->xUnfetch(real_of(f), offset, page);
}

// Version 3 methods; the unix VFS's files have all of them.
const sqlite3_io_methods kMethods = {
    3,           fault_close,  fault_read,     fault_write,      fault_truncate,     fault_sync,
    fault_file_size, fault_lock, fault_unlock, fault_check_reserved, fault_file_control, fault_sector_size,
    fault_device, fault_shm_map, fault_shm_lock, fault_shm_barrier, fault_shm_unmap,  fault_fetch,
    fault_unfetch,
};

int fault_open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* out_flags) {
    auto* wrapper = reinterpret_cast<FaultFile*>(file);
    // SQLite allocates szOsFile bytes for each file, and the real VFS's part begins right after
    // the wrapper.
    wrapper->real = reinterpret_cast<sqlite3_file*>(wrapper + 1);
    // Cleared so that the check after xOpen sees only what the real VFS has set.
    wrapper->real->pMethods = nullptr;
    const int rc = real_vfs->xOpen(real_vfs, name, wrapper->real, flags, out_flags);
    // SQLite calls xClose even after a failed open when pMethods is set. Mirroring the real file
    // closes it exactly when it asks for that.
    wrapper->base.pMethods = wrapper->real->pMethods != nullptr ? &kMethods : nullptr;
    return rc;
}

// The forwarders pass real_vfs instead of their own first argument, since the real VFS expects to
// find its own data there.
int fault_delete(sqlite3_vfs*, const char* name, int sync_dir) { return real_vfs->xDelete(real_vfs, name, sync_dir); }
int fault_access(sqlite3_vfs*, const char* name, int flags, int* out) {
    return real_vfs->xAccess(real_vfs, name, flags, out);
}
int fault_full_pathname(sqlite3_vfs*, const char* name, int n, char* out) {
    return real_vfs->xFullPathname(real_vfs, name, n, out);
}
int fault_randomness(sqlite3_vfs*, int n, char* out) { return real_vfs->xRandomness(real_vfs, n, out); }
int fault_sleep(sqlite3_vfs*, int micros) { return real_vfs->xSleep(real_vfs, micros); }
int fault_current_time(sqlite3_vfs*, double* out) { return real_vfs->xCurrentTime(real_vfs, out); }
int fault_last_error(sqlite3_vfs*, int n, char* out) { return real_vfs->xGetLastError(real_vfs, n, out); }
int fault_current_time64(sqlite3_vfs*, sqlite3_int64* out) { return real_vfs->xCurrentTimeInt64(real_vfs, out); }

// Static storage, because SQLite keeps the pointer after registration.
sqlite3_vfs fault_vfs;

void register_once() {
    static std::once_flag once;
    std::call_once(once, [] {
        sqlite3_initialize();
        real_vfs = sqlite3_vfs_find(nullptr);
        if (real_vfs == nullptr) std::abort();
        fault_vfs = sqlite3_vfs{};
        // Version 2 is what makes SQLite look at xCurrentTimeInt64; the system call hooks of
        // version 3 are not offered.
        fault_vfs.iVersion = 2;
        // Room for both parts of a file. With 8-byte pointers the wrapper adds 16 bytes to the
        // real size; anything less would let the real VFS write past the allocation.
        fault_vfs.szOsFile = static_cast<int>(sizeof(FaultFile)) + real_vfs->szOsFile;
        fault_vfs.mxPathname = real_vfs->mxPathname;
        fault_vfs.zName = FaultVfs::kName;
        fault_vfs.xOpen = fault_open;
        fault_vfs.xDelete = fault_delete;
        fault_vfs.xAccess = fault_access;
        fault_vfs.xFullPathname = fault_full_pathname;
        fault_vfs.xRandomness = fault_randomness;
        fault_vfs.xSleep = fault_sleep;
        fault_vfs.xCurrentTime = fault_current_time;
        fault_vfs.xGetLastError = fault_last_error;
        fault_vfs.xCurrentTimeInt64 = fault_current_time64;
        // The 0 keeps the system's VFS as the default, so only connections that name this one are
        // affected.
        if (sqlite3_vfs_register(&fault_vfs, 0) != SQLITE_OK) std::abort();
    });
}

}  // namespace

FaultVfs& FaultVfs::instance() {
    static FaultVfs vfs;
    register_once();
    return vfs;
}

void FaultVfs::arm(FaultKind kind, std::int64_t nth, FaultSpan span) {
    Faults& f = faults();
    // Disarmed first and armed last, so a call that comes in between does not meet a half-changed
    // setting.
    f.armed_kind.store(-1);
    f.fired.store(false);
    f.from_then_on.store(span == FaultSpan::FromThenOn);
    // The target is an absolute count: with 10 writes so far and nth 2, write 12 fails.
    f.armed_at.store((kind == FaultKind::Write ? f.writes.load() : f.syncs.load()) + nth);
    f.armed_kind.store(static_cast<int>(kind));
}

void FaultVfs::disarm() { faults().armed_kind.store(-1); }
std::int64_t FaultVfs::writes() const { return faults().writes.load(); }
std::int64_t FaultVfs::syncs() const { return faults().syncs.load(); }
// The armed target does not move with the counters. A target of 12 set at 10 writes would take
// twelve more writes after a reset, so reset before arming.
void FaultVfs::reset_counts() {
    faults().writes.store(0);
    faults().syncs.store(0);
}
bool FaultVfs::fired() const { return faults().fired.load(); }

}  // namespace pw::testing
