#pragma once
// The next part of a media file read and hashed on a thread of its own while
// the current part is on its way. The parts of one file are sent one after
// another, each by a call of its own, so without it the read of part n + 1
// waits for the service's answer to part n. The descriptor, which reads every
// part anyway, leaves the first one the same way.
//
// A part read ahead is handed out only to a call for the same part of the
// same file (device and inode) that still has the size, last-write time and
// status-change time it had when the read began; any write to the file moves
// the status-change time, so the caller then reads the part afresh. A few
// files may be sent at once: one part is kept per file, for the files most
// recently started.

#include <cstdint>
#include <deque>
#include <future>
#include <mutex>
#include <optional>

#include "cloud/cloud_transfer.h"

namespace pw {

class PartReadAhead {
public:
    PartReadAhead() = default;
    PartReadAhead(const PartReadAhead&) = delete;
    PartReadAhead& operator=(const PartReadAhead&) = delete;
    // Waits for the reads still running.
    ~PartReadAhead();

    // Starts reading part `part_number` of the file on its own handle to it;
    // nothing for a number past the file's last part.
    void start(const AssetFile& file, std::uint32_t part_number);

    // Reads the part on the calling thread and keeps it as if read ahead:
    // the descriptor reads the first part the upload that follows sends.
    TransferResult<FilePartDigest> read_and_keep(const AssetFile& file, std::uint32_t part_number);

    // The part read ahead for this file and number, waiting for its read to
    // end; nullopt when there is none, its read failed or the file changed.
    std::optional<HashedFilePart> take(const AssetFile& file, std::uint32_t part_number);

private:
    struct Identity {
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        std::uint64_t size = 0;
        std::int64_t mtime_ns = 0;
        std::int64_t ctime_ns = 0;
        bool operator==(const Identity&) const = default;
        bool same_file(const Identity& other) const { return device == other.device && inode == other.inode; }
    };
    struct Pending {
        Identity identity;
        std::uint32_t part_number = 0;
        std::future<TransferResult<HashedFilePart>> part;
    };
    static std::optional<Identity> identity_of(const AssetFile& file);
    // The file as its opener recorded it, or nullopt.
    static std::optional<Identity> recorded_identity_of(const AssetFile& file);
    void keep(Pending pending);

    std::mutex mutex_;
    std::deque<Pending> pending_;  // oldest first
};

}  // namespace pw
