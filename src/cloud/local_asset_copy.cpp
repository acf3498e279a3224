#include "cloud/local_asset_copy.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <deque>
#include <future>
#include <memory>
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
// next ones are read: hashing is most of a copy's work, and the reads and
// writes stay in order on the calling thread. At most this many parts of
// 8 MiB are held at once.
constexpr std::size_t kPartsInFlight = 4;

// Part buffers kept from one file to the next, so a copy of many files
// allocates and clears each 8 MiB buffer once.
class PartBuffers {
public:
    std::unique_ptr<std::string> take() {
        if (spare_.empty()) return std::make_unique<std::string>();
        std::unique_ptr<std::string> buffer = std::move(spare_.back());
        spare_.pop_back();
        return buffer;
    }
    void give_back(std::unique_ptr<std::string> buffer) { spare_.push_back(std::move(buffer)); }

private:
    std::vector<std::unique_ptr<std::string>> spare_;
};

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

// Every part of the source in order through `use`, with up to
// kPartsInFlight read ahead.
template <class Use>
Result<void> each_part(const CloudContext& context, const SessionSnapshot& snapshot, const AssetFile& source,
                       PartBuffers& buffers, Use use) {
    std::deque<ReadPart> in_flight;
    const std::uint32_t count = asset_part_count(source.size);
    for (std::uint32_t n = 1; n <= count || !in_flight.empty();) {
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
                                            const AssetFile& source, PartBuffers& buffers) {
    std::vector<AssetPart> parts;
    parts.reserve(asset_part_count(source.size));
    TRY(each_part(context, snapshot, source, buffers,
                  [&parts](std::uint32_t, const std::string& bytes, const Sha256Digest& digest) -> Result<void> {
                      parts.push_back({digest, bytes.size()});
                      return {};
                  }));
    return parts;
}

// A name not yet in the account folder: each part is read once and hashed,
// and the kernel copies it into the temporary file under the session
// re-check, where it is read back and held to the bytes that were hashed;
// the file gets its name only once every part is in and flushed.
Result<void> copy_in_one_read(const CloudContext& context, const SessionSnapshot& snapshot, const AssetFile& source,
                              const fs::path& account_folder, std::string_view stored_name, PartBuffers& buffers) {
    DownloadState state = TRY(begin_single_read_copy(context, snapshot, account_folder, stored_name, source.size));
    std::unique_ptr<std::string> check = buffers.take();
    // Named, not written inside TRY's argument: its own TRY would shadow the outer one's result.
    const auto accept = [&](std::uint32_t n, const std::string& bytes, const Sha256Digest& digest) -> Result<void> {
        auto held = TRY(lock_current_session(context, snapshot));
        return as_text(accept_copied_part(state, n, source, bytes, digest, *check));
    };
    TRY(each_part(context, snapshot, source, buffers, accept));
    buffers.give_back(std::move(check));
    TRY(complete_asset_copy(context, snapshot, std::move(state)));
    return {};
}

// A name already in the account folder must hold the source's bytes, part
// by part, and is then kept as it is.
Result<void> verify_against_source(const CloudContext& context, const SessionSnapshot& snapshot,
                                   const AssetFile& source, const fs::path& account_folder,
                                   const std::string& stored_name, PartBuffers& buffers) {
    const std::vector<AssetPart> parts = TRY(digest_parts(context, snapshot, source, buffers));
    return verify_cached_asset(context, snapshot, account_folder, stored_name, source.size, parts);
}

Result<void> place_local_asset(const CloudContext& context, const SessionSnapshot& snapshot,
                               const fs::path& local_folder, const fs::path& account_folder,
                               const std::string& stored_name, PartBuffers& buffers) {
    TRY(as_text(parse_stored_asset_name(stored_name)));
    const AssetFile source = TRY(open_file_under_session(context, snapshot, local_folder, stored_name));
    struct stat seen {};
    if (::fstatat(AT_FDCWD, (account_folder / stored_name).c_str(), &seen, AT_SYMLINK_NOFOLLOW) == 0) {
        return verify_against_source(context, snapshot, source, account_folder, stored_name, buffers);
    }
    return copy_in_one_read(context, snapshot, source, account_folder, stored_name, buffers);
}

}  // namespace

Result<void> copy_local_assets_to_account(const CloudContext& context, const SessionSnapshot& snapshot,
                                          const fs::path& local_folder, const fs::path& account_folder,
                                          const std::set<std::string>& stored_names) {
    PartBuffers buffers;
    for (const std::string& name : stored_names) {
        TRY(place_local_asset(context, snapshot, local_folder, account_folder, name, buffers));
    }
    return {};
}

}  // namespace pw
