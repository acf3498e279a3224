/*
 * Describes a stored file by hashing its parts, and sends single parts of it into an upload that
 * is already open. Both commands open the file through open_source_file and share one process-wide
 * read-ahead. Describing a "cloud" file leaves its first part there, and sending a part starts the
 * read of the next, so parts sent in ascending order can find their bytes waiting. A part that is
 * not waiting is read on the spot, so the order affects speed and not the result.
 */
#include "cloud/asset_upload.h"

#include <algorithm>
#include <atomic>
#include <future>
#include <optional>
#include <system_error>
#include <vector>

#include "cloud/cloud_transfer.h"
#include "cloud/part_read_ahead.h"
#include "cloud/transfer_request.h"
#include "core/sha256.h"

namespace pw {
namespace {

// Includes the calling thread, so at most two helpers are started.
constexpr std::uint32_t kDigestThreads = 3;

Json part_entry(std::uint64_t bytes, std::uint32_t part_number, std::string sha256) {
    return Json{{"bytes", bytes}, {"partNumber", part_number}, {"sha256", std::move(sha256)}};
}

// The source's folder and the file in it, opened while the session holds.
Result<AssetFile> open_source_file(const CloudContext& context, const SessionSnapshot& snapshot,
                                   std::string_view asset_id, std::string_view source) {
    // The name is checked before a folder is looked up or a file opened.
    if (!parse_stored_asset_name(asset_id)) return fail(cloud_error_text(CloudTransferError::InvalidAsset));
    const auto folder = TRY(check_asset_source(context, snapshot, source));
    return open_file_under_session(context, snapshot, folder, asset_id);
}

// A missing member, a string, a negative number or a fraction does not match. The type is tested
// before get(), which therefore has no wrong type to throw on.
bool unsigned_member_is(const Json& body, std::string_view key, std::uint64_t expected) {
    const auto it = body.find(key);
    return it != body.end() && it->is_number_unsigned() && it->get<std::uint64_t>() == expected;
}

// The service must repeat the number, size and digest of the part. The digest is compared as text,
// so a difference in letter case is a mismatch.
bool confirms_part(const Json& body, std::uint32_t part_number, std::uint64_t bytes, std::string_view sha256) {
    if (!body.is_object() || !unsigned_member_is(body, "partNumber", part_number) ||
        !unsigned_member_is(body, "bytes", bytes)) {
        return false;
    }
    const auto digest = body.find("sha256");
    return digest != body.end() && digest->is_string() && digest->get<std::string>() == sha256;
}

// Parts of a file are sent one after another: the next one is read while this
// one is on its way.
PartReadAhead& part_read_ahead() {
    // Lives across commands, which is what lets one upload call pick up what the previous one
    // started.
    static PartReadAhead ahead;
    return ahead;
}

TransferResult<HashedFilePart> read_part_to_send(const AssetFile& file, std::uint32_t part_number) {
    if (auto ready = part_read_ahead().take(file, part_number)) return std::move(*ready);
    return read_hashed_file_part(file, part_number);
}

// The descriptor of a large file is mostly hashing: a few parts are hashed at
// once, each after its own session re-check. The answer is the first failure
// in part order, as when the parts are hashed one after another. With
// `keep_first`, the first part stays read for the upload that follows.
Result<std::vector<FilePartDigest>> digest_parts(const CloudContext& context, const SessionSnapshot& snapshot,
                                                 const AssetFile& file, bool keep_first) {
    const std::uint32_t count = asset_part_count(file.size);
    // One slot per part, each written only by the thread that took its number. The vector is never
    // resized while threads run, so the slots need no lock. An empty slot means the part was not
    // taken.
    std::vector<std::optional<Result<FilePartDigest>>> results(count);
    std::atomic<std::uint32_t> next{1};
    std::atomic<bool> failed{false};
    const auto work = [&] {
        // fetch_add gives each part to exactly one thread, in ascending order; a number above
        // count ends the loop. A failure stops new parts from being taken, but those already taken
        // are finished and stored.
        for (std::uint32_t n = 0; !failed && (n = next.fetch_add(1)) <= count;) {
            auto digest = [&]() -> Result<FilePartDigest> {
                TRY(recheck_cloud_session(context, snapshot));
                if (n == 1 && keep_first) return as_text(part_read_ahead().read_and_keep(file, n));
                return as_text(hash_file_part(file, n));
            }();
            if (!digest) failed = true;
            results[n - 1] = std::move(digest);
        }
    };
    std::vector<std::future<void>> helpers;
    // Starts at 1 for the calling thread: one part needs no helper, two parts get one, and five
    // parts get two.
    for (std::uint32_t i = 1; i < std::min(count, kDigestThreads); ++i) {
        try {
            helpers.push_back(std::async(std::launch::async, work));
        } catch (const std::system_error&) {
            break;  // the calling thread hashes what is left
        }
    }
    work();
    // Must come before the results are read: it ends the helpers' use of the local variables and
    // makes their writes visible here.
    for (auto& helper : helpers) helper.wait();

    // Numbers are taken in ascending order, so each part before a failed one has a result. If part
    // 3 fails, part 4 is done and part 5 was never taken, the loop below returns part 3's error
    // before it reaches the empty slot.
    std::vector<FilePartDigest> digests;
    digests.reserve(count);
    // A part nobody took comes after a failure.
    for (auto& result : results) digests.push_back(TRY(std::move(*result)));
    return digests;
}

}  // namespace

Result<Json> cloud_asset_info(const CloudContext& context, std::uint64_t expected_generation,
                              std::string_view asset_id, std::string_view source) {
    const SessionSnapshot snapshot = TRY(require_cloud_session(context, expected_generation));
    const AssetFile file = TRY(open_source_file(context, snapshot, asset_id, source));

    const std::vector<FilePartDigest> digests = TRY(digest_parts(context, snapshot, file, source == "cloud"));
    Json parts = Json::array();
    for (std::uint32_t n = 1; n <= digests.size(); ++n) {
        const FilePartDigest& part = digests[n - 1];
        parts.push_back(part_entry(part.bytes, n, to_hex(part.sha256)));
    }
    const std::uint32_t count = asset_part_count(file.size);

    // Hashing can take long, so the descriptor is handed out only if the session still matches the
    // snapshot.
    auto held = TRY(lock_current_session(context, snapshot));
    return Json{{"bytes", file.size}, {"partBytes", kAssetPartBytes}, {"partCount", count}, {"parts", std::move(parts)}};
}

Result<Json> cloud_asset_upload_part(const CloudContext& context, std::uint64_t expected_generation,
                                     const UploadPartCall& call) {
    const SessionSnapshot snapshot = TRY(require_cloud_session(context, expected_generation));
    TRY(check_cloud_identifier(call.upload_id));
    const Sha256Digest expected = TRY(check_file_digest(call.sha256));
    const AssetFile file = TRY(open_source_file(context, snapshot, call.asset_id, call.source));

    HashedFilePart part = TRY(as_text(read_part_to_send(file, call.part_number)));
    // The file no longer holds what the web UI described: nothing is sent.
    if (part.sha256 != expected) return fail(std::string(kCloudContentChanged));
    // Started before the request so that the read overlaps with the sending.
    part_read_ahead().start(file, call.part_number + 1);
    std::string bytes = std::move(part.bytes);

    // Taken before the bytes move into the request, because the confirmation and the answer below
    // still need the size.
    const std::uint64_t length = bytes.size();
    TransferRequest request{
        .method = "PUT",
        .path = "/assets/uploads/" + std::string(call.upload_id) + "/parts/" + std::to_string(call.part_number),
        .body = std::move(bytes),
        .headers = {{"Content-Type", "application/octet-stream"}, {"X-Content-SHA256", std::string(call.sha256)}},
        .part_transfer = true,
    };
    CloudResponse response = TRY(send_transfer_request(context, snapshot, std::move(request)));
    const TransferAnswer answer = TRY(read_transfer_answer(std::move(response)));

    // Locked before the status is judged, so a changed session takes precedence over an HTTP
    // error. A 2xx status alone is not enough either: the body must confirm the part.
    auto held = TRY(lock_current_session(context, snapshot));
    if (answer.status < 200 || answer.status > 299) return fail(map_cloud_http_error(answer.status, answer.body));
    if (!answer.body || !confirms_part(*answer.body, call.part_number, length, call.sha256)) {
        return fail(std::string(kCloudInvalidResponse));
    }
    return part_entry(length, call.part_number, std::string(call.sha256));
}

}  // namespace pw
