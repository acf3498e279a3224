#include "cloud/local_asset_copy.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "cloud/asset_assembly.h"
#include "cloud/cloud_transfer.h"
#include "core/sha256.h"

namespace pw {
namespace {

namespace fs = std::filesystem;

// Parts read but not yet used, each hashed on a thread of its own while the
// next ones are read. At most this many parts of 8 MiB are held at once by
// each file in flight, beside the buffer its copy is read back into.
constexpr std::size_t kPartsInFlight = 2;

// Files read, copied and checked at once, each on a thread of its own: one
// file's copy keeps a core busy with little but waiting on the file system,
// so several of them run side by side.
constexpr std::size_t kFilesInFlight = 2;

// Part buffers shared by the files in flight and kept from one file to the
// next, so a copy of many files allocates and clears each 8 MiB buffer once.
class PartBuffers {
public:
    std::unique_ptr<std::string> take() {
        std::lock_guard lock(mutex_);
        if (spare_.empty()) return std::make_unique<std::string>();
        std::unique_ptr<std::string> buffer = std::move(spare_.back());
        spare_.pop_back();
        return buffer;
    }
    void give_back(std::unique_ptr<std::string> buffer) {
        std::lock_guard lock(mutex_);
        spare_.push_back(std::move(buffer));
    }

private:
    std::mutex mutex_;
    std::vector<std::unique_ptr<std::string>> spare_;
};

// Raised once a file's failure is the answer: the files after it, which
// would never have been started one at a time, stop at their next part.
using StopSignal = std::atomic<bool>;

struct ReadPart {
    std::uint32_t number = 0;
    std::unique_ptr<std::string> bytes;
    // Declared after the bytes, so it is destroyed first: the hashing has
    // ended before its buffer goes.
    std::future<Sha256Digest> digest;
};

// Part n read between two session re-checks, its hashing started.
Result<ReadPart> read_and_hash(const CloudContext& context, const SessionSnapshot& snapshot, const AssetFile& source,
                               std::uint32_t n, PartBuffers& buffers) {
    TRY(recheck_cloud_session(context, snapshot));
    ReadPart part{n, buffers.take(), {}};
    TRY(as_text(read_file_part_into(source, n, *part.bytes)));
    part.digest = std::async(std::launch::async, [bytes = part.bytes.get()] { return sha256(*bytes); });
    return part;
}

// The text of a file stopped because an earlier one failed; never answered.
constexpr std::string_view kStopped = "stopped: an earlier file failed";

// Every part of the source in order through `use`, with up to
// kPartsInFlight read ahead.
template <class Use>
Result<void> each_part(const CloudContext& context, const SessionSnapshot& snapshot, const AssetFile& source,
                       PartBuffers& buffers, const StopSignal& stop, Use use) {
    std::deque<ReadPart> in_flight;
    const std::uint32_t count = asset_part_count(source.size);
    for (std::uint32_t n = 1; n <= count || !in_flight.empty();) {
        if (stop) return fail(std::string(kStopped));
        if (n <= count && in_flight.size() < kPartsInFlight) {
            in_flight.push_back(TRY(read_and_hash(context, snapshot, source, n++, buffers)));
            continue;
        }
        ReadPart part = std::move(in_flight.front());
        in_flight.pop_front();
        TRY(use(part.number, *part.bytes, part.digest.get()));
        buffers.give_back(std::move(part.bytes));
    }
    return {};
}

// What the copy and a cached file are later held to: the digest and length
// of every part as the source holds them now.
Result<std::vector<AssetPart>> digest_parts(const CloudContext& context, const SessionSnapshot& snapshot,
                                            const AssetFile& source, PartBuffers& buffers, const StopSignal& stop) {
    std::vector<AssetPart> parts;
    parts.reserve(asset_part_count(source.size));
    TRY(each_part(context, snapshot, source, buffers, stop,
                  [&parts](std::uint32_t, const std::string& bytes, const Sha256Digest& digest) -> Result<void> {
                      parts.push_back({digest, bytes.size()});
                      return {};
                  }));
    return parts;
}

// A name not yet in the account folder: each part is read once and hashed,
// the kernel copies it into the temporary file under the session re-check,
// and it is read back there and held to the bytes that were hashed.
// The answer still has to be flushed and named.
Result<DownloadState> copy_in_one_read(const CloudContext& context, const SessionSnapshot& snapshot,
                                       const AssetFile& source, const fs::path& account_folder,
                                       std::string_view stored_name, PartBuffers& buffers, const StopSignal& stop) {
    DownloadState state = TRY(begin_single_read_copy(context, snapshot, account_folder, stored_name, source.size));
    std::unique_ptr<std::string> check = buffers.take();
    // Named, not written inside TRY's argument: its own TRY would shadow the outer one's result.
    const auto accept = [&](std::uint32_t n, const std::string& bytes, const Sha256Digest& digest) -> Result<void> {
        {
            auto held = TRY(lock_current_session(context, snapshot));
            TRY(as_text(copy_asset_part(state, n, source, bytes, digest)));
        }
        // Reading back writes nothing: the other files' parts meanwhile take the lock.
        return as_text(confirm_copied_part(state, source, bytes, *check));
    };
    TRY(each_part(context, snapshot, source, buffers, stop, accept));
    buffers.give_back(std::move(check));
    return state;
}

// A name already in the account folder must hold the source's bytes, part
// by part, and is then kept as it is.
Result<void> verify_against_source(const CloudContext& context, const SessionSnapshot& snapshot,
                                   const AssetFile& source, const fs::path& account_folder,
                                   const std::string& stored_name, PartBuffers& buffers, const StopSignal& stop) {
    const std::vector<AssetPart> parts = TRY(digest_parts(context, snapshot, source, buffers, stop));
    return verify_cached_asset(context, snapshot, account_folder, stored_name, source.size, parts);
}

// A file of the canvas ready to be named: its complete temporary copy, or
// none when an equal file has the name already.
using PreparedAsset = std::optional<DownloadState>;

Result<PreparedAsset> prepare_local_asset(const CloudContext& context, const SessionSnapshot& snapshot,
                                          const fs::path& local_folder, const fs::path& account_folder,
                                          const std::string& stored_name, PartBuffers& buffers,
                                          const StopSignal& stop) {
    TRY(as_text(parse_stored_asset_name(stored_name)));
    const AssetFile source = TRY(open_file_under_session(context, snapshot, local_folder, stored_name));
    struct stat seen {};
    if (::fstatat(AT_FDCWD, (account_folder / stored_name).c_str(), &seen, AT_SYMLINK_NOFOLLOW) == 0) {
        TRY(verify_against_source(context, snapshot, source, account_folder, stored_name, buffers, stop));
        return PreparedAsset{};
    }
    return PreparedAsset{TRY(copy_in_one_read(context, snapshot, source, account_folder, stored_name, buffers, stop))};
}

// Flushed and named, when it is a copy.
Result<void> place_prepared(const CloudContext& context, const SessionSnapshot& snapshot, PreparedAsset prepared) {
    if (prepared) TRY(complete_asset_copy(context, snapshot, std::move(*prepared)));
    return {};
}

}  // namespace

Result<void> copy_local_assets_to_account(const CloudContext& context, const SessionSnapshot& snapshot,
                                          const fs::path& local_folder, const fs::path& account_folder,
                                          const std::set<std::string>& stored_names) {
    PartBuffers buffers;
    StopSignal stop{false};
    auto name = stored_names.begin();
    // Declared after what the threads use, so that on every way out the
    // threads still running are waited for first (a future of std::async
    // waits in its destructor), and their temporary files go with them.
    std::deque<std::future<Result<PreparedAsset>>> in_flight;
    const auto start_next = [&] {
        in_flight.push_back(std::async(std::launch::async, [&, stored_name = *name++] {
            return prepare_local_asset(context, snapshot, local_folder, account_folder, stored_name, buffers, stop);
        }));
    };
    while (name != stored_names.end() && in_flight.size() < kFilesInFlight) start_next();
    // Named in byte order; the first failure in that order is the answer.
    while (!in_flight.empty()) {
        Result<PreparedAsset> prepared = in_flight.front().get();
        in_flight.pop_front();
        Result<void> placed = prepared ? place_prepared(context, snapshot, std::move(*prepared))
                                       : Result<void>(fail(prepared.error()));
        if (!placed) {
            stop = true;
            return placed;
        }
        if (name != stored_names.end()) start_next();
    }
    return {};
}

}  // namespace pw
