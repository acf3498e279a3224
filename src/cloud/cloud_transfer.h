#pragma once
// What every native transfer of media shares: the error kinds and their
// texts, the stored-name and identifier rules, the two media folders, the
// opener that refuses links and records what it opened, the part reader that
// notices a file changing underneath it, and the reading of the service's
// answers. Nothing here keeps state between calls.
//
// On Linux a folder is opened O_DIRECTORY|O_NOFOLLOW and a file by openat
// with O_NOFOLLOW|O_NONBLOCK|O_CLOEXEC; size, type and the nanosecond mtime
// come from fstat of that handle. Anything but a regular file is refused as
// an invalid asset. Without share modes, the size and mtime checks around
// every part read are what notice another writer.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "cloud/cloud_context.h"
#include "cloud/http_client.h"
#include "core/json.h"
#include "core/result.h"
#include "core/sha256.h"
#include "core/unique_fd.h"

namespace pw {

inline constexpr std::uint64_t kAssetPartBytes = 8388608;
inline constexpr std::uint64_t kAssetMaxBytes = 536870912;
inline constexpr std::size_t kTransferAnswerLimit = 65536;

inline constexpr std::string_view kCloudInvalidIdentifier = "cloud_invalid_identifier";
inline constexpr std::string_view kCloudInvalidDigest = "cloud_invalid_digest";
inline constexpr std::string_view kCloudInvalidSource = "cloud_invalid_source";
inline constexpr std::string_view kCloudContentChanged = "cloud_content_changed";

enum class CloudTransferError : std::uint8_t {
    InvalidAsset = 4,
    OverBetaLimit = 5,
    InvalidUploadPart = 6,
    ChangedDuringTransfer = 7,
    InvalidDownload = 8,
    IntegrityFailed = 9,
    DestinationExists = 10,
    FileOperationFailed = 11,
};

std::string cloud_error_text(CloudTransferError kind);

// A value or a transfer error kind.
template <class T>
using TransferResult = tl::expected<T, CloudTransferError>;

inline tl::unexpected<CloudTransferError> transfer_fail(CloudTransferError kind) {
    return tl::unexpected<CloudTransferError>(kind);
}

// A kind turned into the command's error text.
template <class T>
Result<T> as_text(TransferResult<T> result) {
    if (!result) return fail(cloud_error_text(result.error()));
    if constexpr (std::is_void_v<T>) {
        return {};
    } else {
        return std::move(*result);
    }
}

// ⌈size / 8 MiB⌉ for sizes within the beta limit.
std::uint32_t asset_part_count(std::uint64_t size);
// The length of part n (from 1) of a file of this size.
std::uint64_t asset_part_length(std::uint64_t size, std::uint32_t part_number);

// Kind 4 unless the name is a stored asset name.
TransferResult<std::string> parse_stored_asset_name(std::string_view text);
// "cloud_invalid_identifier" unless a canonical, non-nil UUID.
Result<void> check_cloud_identifier(std::string_view text);
// "cloud_invalid_digest" unless 64 lower-case hexadecimal digits.
Result<Sha256Digest> check_file_digest(std::string_view text);

// data folder / "assets"; never created here.
std::filesystem::path local_media_folder(const CloudContext& context);
// data folder / "cloud-v1" / environment / account / "assets", each level
// created when missing: kind 11 when a level cannot be made or inspected,
// kind 4 when one is not a real directory.
TransferResult<std::filesystem::path> account_media_folder(const CloudContext& context,
                                                          const CheckedAccount& account);

// Under the session re-check: the media folder of "local" or "cloud";
// "cloud_invalid_source" for any other text.
Result<std::filesystem::path> check_asset_source(const CloudContext& context, const SessionSnapshot& snapshot,
                                                 std::string_view source);

// An open media folder and the path the kernel reports for it.
struct MediaFolder {
    UniqueFd fd;
    std::filesystem::path path;
};
// Missing or unreadable: kind 11; a link or not a directory: kind 4.
TransferResult<MediaFolder> open_media_folder(const std::filesystem::path& folder);
TransferResult<std::filesystem::path> resolve_media_folder(const std::filesystem::path& folder);

struct AssetFile {
    UniqueFd fd;
    std::uint64_t size = 0;
    std::int64_t mtime_ns = 0;
};

TransferResult<AssetFile> open_file_in_folder(const std::filesystem::path& folder, std::string_view name);
// open_file_in_folder under the session re-check, its kind as the text.
Result<AssetFile> open_file_under_session(const CloudContext& context, const SessionSnapshot& snapshot,
                                          const std::filesystem::path& folder, std::string_view name);
// Kind 7 when the size or mtime moved since the file was opened.
TransferResult<void> check_asset_unchanged(const AssetFile& file);
// Part n (from 1): kind 6 outside the part count, kind 7 for a change or a
// short read around it.
TransferResult<std::string> read_file_part(const AssetFile& file, std::uint32_t part_number);
// The same into a buffer the caller keeps between parts, so a long copy
// allocates and clears its part buffers once.
TransferResult<void> read_file_part_into(const AssetFile& file, std::uint32_t part_number, std::string& bytes);
// `length` bytes from `offset`, which the caller keeps within the file, with
// the same checks as read_file_part.
TransferResult<std::string> read_file_range(const AssetFile& file, std::uint64_t offset, std::uint64_t length);

// The digest and size of part n, read with the same checks as read_file_part
// through a small buffer, each block hashed while it is still in the cache.
struct FilePartDigest {
    Sha256Digest sha256{};
    std::uint64_t bytes = 0;
};
TransferResult<FilePartDigest> hash_file_part(const AssetFile& file, std::uint32_t part_number);
// Part n and its digest, hashed block by block as it is read.
struct HashedFilePart {
    std::string bytes;
    Sha256Digest sha256{};
};
TransferResult<HashedFilePart> read_hashed_file_part(const AssetFile& file, std::uint32_t part_number);

// The service's answer: its status and, when it came readable, its JSON body.
struct TransferAnswer {
    std::uint16_t status = 0;
    std::optional<Json> body;
};
// Expects a request sent with set_response_limit(kTransferAnswerLimit).
Result<TransferAnswer> read_transfer_answer(CloudResponse response);

// "cloud_http_" + status, then ":code:requestId" when either is usable.
std::string map_cloud_http_error(std::uint16_t status, const std::optional<Json>& body);

}  // namespace pw
