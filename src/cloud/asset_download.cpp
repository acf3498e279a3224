/*
 * Fetches an asset of the service into the account media folder in ranged parts, and copies a
 * cached asset into the local media folder under a random name. Both commands start from a session
 * snapshot taken for the expected generation. File steps then take the session lock again against
 * that snapshot, while requests go out without it, so a session that changes midway stops the work
 * at its next lock. The copy writes to a temporary file that CopyTarget removes unless the last
 * step succeeds.
 */
#include "cloud/asset_download.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "cloud/asset_assembly.h"
#include "cloud/auth_status.h"
#include "cloud/transfer_request.h"
#include "core/random.h"

namespace pw {
namespace {

namespace fs = std::filesystem;

Json download_answer(std::uint64_t bytes, std::string_view id) {
    return Json{{"bytes", bytes}, {"id", std::string(id)}};
}

// The session is checked again before the status is looked at, so a session that changed during
// the request is reported as such and not as an HTTP error. A 200 without a body that could be
// read still counts as an invalid response.
Result<AssetDescriptor> fetch_descriptor(const CloudContext& context, const SessionSnapshot& snapshot,
                                         std::string_view asset_id) {
    CloudResponse response = TRY(send_transfer_request(
        context, snapshot, TransferRequest{.method = "GET", .path = "/assets/" + std::string(asset_id)}));
    const TransferAnswer answer = TRY(read_transfer_answer(std::move(response)));
    TRY(recheck_cloud_session(context, snapshot));
    if (answer.status != 200) return fail(map_cloud_http_error(answer.status, answer.body));
    if (!answer.body) return fail(std::string(kCloudInvalidResponse));
    return parse_asset_descriptor(*answer.body, asset_id);
}

// The lock covers only working out the path and is released on return, so callers must lock again
// before they rely on the session.
Result<fs::path> held_account_media_folder(const CloudContext& context, const SessionSnapshot& snapshot) {
    auto held = TRY(lock_current_session(context, snapshot));
    return as_text(account_media_folder(context, snapshot.checked_account));
}

// Parts are fetched strictly in order, because each range starts where the previous one ended.
// `start` moves on only after the part was accepted, and the first failure ends the loop.
Result<void> fetch_parts(const CloudContext& context, const SessionSnapshot& snapshot, std::string_view asset_id,
                         const AssetDescriptor& descriptor, DownloadState& state) {
    std::uint64_t start = 0;
    for (std::size_t i = 0; i < descriptor.parts.size(); ++i) {
        const std::uint64_t length = descriptor.parts[i].bytes;
        // Range ends are inclusive, so a length must be at least 1: parts of 5 and 3 bytes ask for
        // "bytes=0-4" and then "bytes=5-7".
        const std::uint64_t end = start + length - 1;
        TransferRequest request{
            .method = "GET",
            .path = "/assets/" + std::string(asset_id) + "/download",
            .headers = {{"Range", "bytes=" + std::to_string(start) + "-" + std::to_string(end)},
                        {"Accept-Encoding", "identity"}},
            // An error answer is read as far as any transfer answer, even for a
            // part shorter than that.
            .response_limit = std::max(static_cast<std::size_t>(length), kTransferAnswerLimit),
            .part_transfer = true,
        };
        CloudResponse response = TRY(send_transfer_request(context, snapshot, std::move(request)));
        const Secret bytes = TRY(check_download_response(std::move(response), start, length, descriptor.bytes));
        // Taken after the answer has arrived and released at the end of each pass, so the next
        // request does not hold up other users of the session. Part numbers count from 1, the
        // index from 0.
        auto held = TRY(lock_current_session(context, snapshot));
        TRY(as_text(accept_asset_part(state, static_cast<std::uint32_t>(i + 1), bytes.view())));
        start += length;
    }
    return {};
}

// The stored name's extension with its ".", or nothing.
std::string_view extension_of(std::string_view stored_name) {
    // The first dot counts, so "a.jpg" gives ".jpg". The result is a view into the argument and
    // must not outlive it.
    const auto dot = stored_name.find('.');
    return dot == std::string_view::npos ? std::string_view() : stored_name.substr(dot);
}

Result<void> storage_failed() { return fail(std::string(kCloudStorageFailed)); }

// A temporary file in the local media folder, removed unless it was moved
// under its new name.
class CopyTarget {
public:
    CopyTarget(MediaFolder folder, FileFault fault) : folder_(std::move(folder)), fault_(std::move(fault)) {}
    // An empty name_ means there is nothing to remove: either create() never succeeded or settle()
    // has already moved the file.
    ~CopyTarget() {
        if (!name_.empty()) (void)::unlinkat(folder_.fd.get(), name_.c_str(), 0);
    }
    // A copy would remove the same temporary name a second time.
    CopyTarget(const CopyTarget&) = delete;
    CopyTarget& operator=(const CopyTarget&) = delete;

    // O_EXCL makes an existing name fail with EEXIST, which leads to another random name, up to
    // 100 tries; a different error ends the search at once. name_ is set only after a successful
    // open, so the destructor never removes a file this object did not create.
    Result<void> create() {
        for (int attempt = 0; attempt < 100; ++attempt) {
            const std::string name = ".tmp" + random_temporary_characters();
            UniqueFd fd(::openat(folder_.fd.get(), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                 0600));
            if (fd.valid()) {
                file_ = std::move(fd);
                name_ = name;
                return {};
            }
            if (errno != EEXIST) break;
        }
        return storage_failed();
    }
    Result<void> write(std::string_view bytes) {
        if (write_all_or_fault(fault_, file_.get(), bytes) != 0) return storage_failed();
        return {};
    }
    // Flushed, moved under the new name without replacing one, the folder flushed.
    Result<void> settle(const std::string& new_name) {
        // The contents are flushed before the rename so that the new name cannot appear after a
        // crash with data that never reached the disk. An injected fault skips the real call.
        if (fails(ReplaceStep::Flush) || ::fsync(file_.get()) != 0) return storage_failed();
        const int folder = folder_.fd.get();
        if (fails(ReplaceStep::Rename) ||
            ::renameat2(folder, name_.c_str(), folder, new_name.c_str(), RENAME_NOREPLACE) != 0) {
            return storage_failed();
        }
        // The temporary name is gone from here on, so the destructor has nothing left to do. If
        // the folder flush then fails, the new name is removed here instead, and a failed copy
        // leaves no file behind.
        name_.clear();
        if (fails(ReplaceStep::SyncFolder) || ::fsync(folder) != 0) {
            (void)::unlinkat(folder, new_name.c_str(), 0);
            return storage_failed();
        }
        return {};
    }

private:
    bool fails(ReplaceStep step) const { return injected_fault(fault_, step) != 0; }

    MediaFolder folder_;
    FileFault fault_;
    UniqueFd file_;
    std::string name_;
};

}  // namespace

Result<Json> cloud_asset_download(const CloudContext& context, std::uint64_t expected_generation,
                                  std::string_view local_asset_id, std::string_view asset_id,
                                  const DownloadedAssetHook& downloaded) {
    const SessionSnapshot snapshot = TRY(require_cloud_session(context, expected_generation));
    TRY(check_cloud_identifier(asset_id));
    // Checked before the name is joined to a folder path below.
    if (!parse_stored_asset_name(local_asset_id)) return fail(cloud_error_text(CloudTransferError::InvalidAsset));
    const AssetDescriptor descriptor = TRY(fetch_descriptor(context, snapshot, asset_id));
    const fs::path folder = TRY(held_account_media_folder(context, snapshot));
    sweep_aged_temporaries(folder, is_download_temporary_name, context.clock().unix_seconds());

    // A file already in place is checked against the fresh descriptor and not fetched. If that
    // check fails the command fails too; it does not go on to download.
    struct stat seen {};
    if (::stat((folder / local_asset_id).c_str(), &seen) == 0) {
        TRY(verify_cached_asset(context, snapshot, folder, local_asset_id, descriptor.bytes, descriptor.parts));
        auto held = TRY(lock_current_session(context, snapshot));
        // A file cached before versions were made ahead gets them now.
        if (downloaded) downloaded(folder, local_asset_id);
        return download_answer(descriptor.bytes, local_asset_id);
    }

    DownloadState state =
        TRY(begin_asset_copy(context, snapshot, folder, local_asset_id, descriptor.bytes, descriptor.parts));
    TRY(fetch_parts(context, snapshot, asset_id, descriptor, state));
    {
        // The block releases the lock before the hook runs.
        auto held = TRY(lock_current_session(context, snapshot));
        TRY(as_text(finish_asset_download(std::move(state))));
    }
    if (downloaded) downloaded(folder, local_asset_id);
    return download_answer(descriptor.bytes, local_asset_id);
}

Result<std::string> cloud_copy_asset_to_device(const CloudContext& context, std::uint64_t expected_generation,
                                               std::string_view asset_id) {
    const SessionSnapshot snapshot = TRY(require_cloud_session(context, expected_generation));
    // Here asset_id is a stored file name, not the service's identifier as in
    // cloud_asset_download.
    if (!parse_stored_asset_name(asset_id)) return fail(cloud_error_text(CloudTransferError::InvalidAsset));
    const fs::path source_folder = TRY(check_asset_source(context, snapshot, "cloud"));
    auto local = open_media_folder(local_media_folder(context));
    if (!local) return fail(cloud_error_text(local.error()));
    sweep_aged_temporaries(local->path, is_copy_temporary_name, context.clock().unix_seconds());

    const std::string new_name = random_uuid_v4(system_random()) + std::string(extension_of(asset_id));
    const AssetFile source = TRY(open_file_under_session(context, snapshot, source_folder, asset_id));

    // Takes over the opened folder, so `local` must not be used after this line; the sweep above
    // still needed its path.
    CopyTarget target(std::move(*local), context.media_file_fault());
    TRY(target.create());
    // The lock is taken anew for each part, so other commands can get in between. An early return
    // from this loop lets the target's destructor delete the partial file.
    for (std::uint32_t n = 1; n <= asset_part_count(source.size); ++n) {
        auto held = TRY(lock_current_session(context, snapshot));
        const std::string bytes = TRY(as_text(read_file_part(source, n)));
        TRY(target.write(bytes));
    }
    // Held through settle(), so the copy gets its final name only while the session still matches
    // the snapshot.
    auto held = TRY(lock_current_session(context, snapshot));
    TRY(target.settle(new_name));
    return new_name;
}

}  // namespace pw
