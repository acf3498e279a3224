/*
 * Keeps file parts as futures in a small queue guarded by a mutex. start() fills a future from a
 * new thread and read_and_keep() from the calling one; both go through keep(), and take() removes
 * the entry and waits for it. The file's identity is captured before the read and compared after
 * it. Failing to read ahead is not an error: the caller gets nullopt and reads the part itself.
 */
#include "cloud/part_read_ahead.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <system_error>
#include <utility>
#include <vector>

namespace pw {
namespace {

// Up to three files are sent at once.
constexpr std::size_t kFilesReadAhead = 3;

std::int64_t nanoseconds_of(const struct timespec& time) {
    return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

}  // namespace

PartReadAhead::~PartReadAhead() {
    for (Pending& pending : pending_) {
        if (pending.part.valid()) pending.part.wait();
    }
}

std::optional<PartReadAhead::Identity> PartReadAhead::identity_of(const AssetFile& file) {
    struct stat info {};
    // Asks the open descriptor, not a path, so a rename or replacement at the path does not change
    // which file is meant.
    if (::fstat(file.fd.get(), &info) != 0) return std::nullopt;
    return Identity{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
                    static_cast<std::uint64_t>(info.st_size), nanoseconds_of(info.st_mtim),
                    nanoseconds_of(info.st_ctim)};
}

std::optional<PartReadAhead::Identity> PartReadAhead::recorded_identity_of(const AssetFile& file) {
    const auto identity = identity_of(file);
    if (!identity || identity->size != file.size || identity->mtime_ns != file.mtime_ns) return std::nullopt;
    return identity;
}

void PartReadAhead::keep(Pending pending) {
    // A dropped read still running is waited for once the lock is released.
    std::vector<Pending> dropped;
    // Declared after the dropped list and so released before it is destroyed. The future of a
    // std::async task blocks in its destructor until the task ends, which under the lock would
    // stall calls for other files.
    std::lock_guard lock(mutex_);
    for (auto it = pending_.begin(); it != pending_.end();) {
        if (it->identity.same_file(pending.identity)) {
            dropped.push_back(std::move(*it));
            it = pending_.erase(it);
        } else {
            ++it;
        }
    }
    // The same file's entry is already gone here. With A, B and C kept, a part of D drops A, while
    // a new part of B only moves B to the back.
    if (pending_.size() == kFilesReadAhead) {
        dropped.push_back(std::move(pending_.front()));
        pending_.pop_front();
    }
    pending_.push_back(std::move(pending));
}

void PartReadAhead::start(const AssetFile& file, std::uint32_t part_number) {
    if (part_number < 1 || part_number > asset_part_count(file.size)) return;
    const auto identity = recorded_identity_of(file);
    if (!identity) return;
    // A duplicate descriptor lets the caller close its own while the thread still reads;
    // close-on-exec keeps it out of child processes.
    AssetFile own{UniqueFd(::fcntl(file.fd.get(), F_DUPFD_CLOEXEC, 0)), file.size, file.mtime_ns};
    if (!own.fd.valid()) return;

    Pending pending{*identity, part_number, {}};
    try {
        // The async policy forces a thread; a deferred task would not read until take() asked for
        // it.
        pending.part = std::async(std::launch::async, [own = std::move(own), part_number] {
            return read_hashed_file_part(own, part_number);
        });
    } catch (const std::system_error&) {
        return;  // no thread to spare: the call reads the part itself
    }
    keep(std::move(pending));
}

TransferResult<FilePartDigest> PartReadAhead::read_and_keep(const AssetFile& file, std::uint32_t part_number) {
    const auto identity = recorded_identity_of(file);
    auto part = read_hashed_file_part(file, part_number);
    if (!part) return transfer_fail(part.error());
    // Taken before the part is moved into the promise, which leaves its bytes unusable here.
    const FilePartDigest digest{part->sha256, part->bytes.size()};
    if (identity) {
        std::promise<TransferResult<HashedFilePart>> ready;
        ready.set_value(std::move(part));
        keep(Pending{*identity, part_number, ready.get_future()});
    }
    return digest;
}

std::optional<HashedFilePart> PartReadAhead::take(const AssetFile& file, std::uint32_t part_number) {
    const auto identity = identity_of(file);
    if (!identity) return std::nullopt;
    std::optional<Pending> found;
    {
        // The lock covers only the search and removal, so waiting for the read does not hold up
        // other files.
        std::lock_guard lock(mutex_);
        const auto it = std::find_if(pending_.begin(), pending_.end(),
                                     [&](const Pending& p) { return p.identity.same_file(*identity); });
        if (it == pending_.end()) return std::nullopt;
        found = std::move(*it);
        // Removed whether or not it fits: if part 3 is kept and part 2 is asked for, the answer is
        // nullopt and part 3 is gone as well.
        pending_.erase(it);
    }
    auto part = found->part.get();
    // Compared after the read ended: a write while it ran moved the times.
    const auto now = identity_of(file);
    if (!part || found->part_number != part_number || found->identity != *identity || !now || *now != *identity ||
        identity->size != file.size || identity->mtime_ns != file.mtime_ns) {
        return std::nullopt;
    }
    return std::move(*part);
}

}  // namespace pw
