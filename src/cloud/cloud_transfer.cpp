/*
 * Gives cloud transfers their file access and their reading of server answers. A folder is opened
 * first and a file is then opened relative to that handle; the size and modification time seen at
 * that moment become the baseline, and part reads compare the open file with it before and after
 * reading. Parts are numbered from 1 and have a fixed length except for the last. On the answer
 * side, a response is reduced to a status with optional JSON and its body wiped, and an error
 * status can then be turned into a short code text.
 */
#include "cloud/cloud_transfer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "cloud/identifiers.h"

namespace pw {
namespace {

using enum CloudTransferError;
namespace fs = std::filesystem;

// Accepted as a request id in its own right, beside whatever is_canonical_uuid lets through.
constexpr std::string_view kNilUuid = "00000000-0000-0000-0000-000000000000";

// Errors that say the path names something other than a real directory.
bool names_wrong_kind(int error) { return error == ENOTDIR || error == ELOOP; }

bool is_real_directory(const struct stat& info) { return S_ISDIR(info.st_mode); }

// Whole nanoseconds in one number, so that two times compare with a single test: 2 s and 5 ns
// become 2000000005.
std::int64_t mtime_of(const struct stat& info) {
    return static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
}

// Creates one level, so its parent has to exist. An existing entry is fine for mkdir but is then
// looked at without following links: a link or a plain file in this place gives InvalidAsset, even
// if the link leads to a directory.
TransferResult<void> ensure_directory_level(const fs::path& level) {
    if (::mkdir(level.c_str(), 0700) != 0 && errno != EEXIST) return transfer_fail(FileOperationFailed);
    struct stat info {};
    if (::lstat(level.c_str(), &info) != 0) return transfer_fail(FileOperationFailed);
    if (!is_real_directory(info)) return transfer_fail(InvalidAsset);
    return {};
}

// A body that is not an object, a missing key and a value of another type all give nullopt, so
// callers need not tell them apart.
std::optional<std::string> text_member(const Json& body, std::string_view key) {
    if (!body.is_object()) return std::nullopt;
    const auto it = body.find(key);
    if (it == body.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// At most 64 characters from a small set. The colon is not among them, so an accepted code cannot
// upset the colon-separated text of map_cloud_http_error.
bool is_error_code(std::string_view code) {
    if (code.empty() || code.size() > 64) return false;
    for (char c : code) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
    }
    return true;
}

bool is_request_id(std::string_view text) { return text == kNilUuid || is_canonical_uuid(text); }

// The range into the buffer, resized to its length (a buffer already that
// long is not cleared first); kind 7 for a change or a short read around it.
TransferResult<void> read_range_into(const AssetFile& file, std::uint64_t offset, std::uint64_t length,
                                     std::string& bytes) {
    if (auto same = check_asset_unchanged(file); !same) return transfer_fail(same.error());
    bytes.resize(length);
    std::size_t done = 0;
    while (done < bytes.size()) {
        // pread takes its position as an argument and leaves the handle's own offset alone, so
        // reads of different parts do not disturb each other. A call may return less than asked,
        // hence the loop.
        const ssize_t got = ::pread(file.fd.get(), bytes.data() + done, std::min(bytes.size() - done, kFileCallBytes),
                                    static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        // Zero means the file ended before the range was full. Read errors other than EINTR are
        // reported the same way.
        if (got <= 0) return transfer_fail(ChangedDuringTransfer);
        done += static_cast<std::size_t>(got);
    }
    // The second look catches a write that happened while the loop was running, when the buffer
    // could mix old and new bytes.
    return check_asset_unchanged(file);
}

}  // namespace


std::string cloud_error_text(CloudTransferError kind) {
    switch (kind) {
    case InvalidAsset: return "Invalid cloud asset";
    case OverBetaLimit: return "Cloud asset exceeds the beta limit";
    case InvalidUploadPart: return "Invalid cloud upload part";
    case ChangedDuringTransfer: return "Local asset changed during transfer";
    case InvalidDownload: return "Invalid cloud download";
    case IntegrityFailed: return "Cloud asset integrity check failed";
    case DestinationExists: return "Cloud asset destination already exists";
    case FileOperationFailed: return "Cloud file operation failed";
    }
    // Reached only for a value outside the enumerators; the switch has no default, so a compiler
    // can warn about a newly added kind.
    return "Cloud file operation failed";
}

// Rounds up to whole parts of 8388608 bytes: 16777216 gives 2, 16777217 gives 3, and 0 gives 0.
// The shift and the mask agree only while kAssetPartBytes is 1 << 23, so change them together.
std::uint32_t asset_part_count(std::uint64_t size) {
    return static_cast<std::uint32_t>((size >> 23) + ((size & (kAssetPartBytes - 1)) != 0 ? 1 : 0));
}

// Every part is full except perhaps the last. For 8388613 bytes, part 1 has 8388608, part 2 has 5
// and part 3 has 0. Part 0 is not a valid number: the subtraction wraps, so callers check the
// range first.
std::uint64_t asset_part_length(std::uint64_t size, std::uint32_t part_number) {
    const std::uint64_t start = static_cast<std::uint64_t>(part_number - 1) * kAssetPartBytes;
    return start >= size ? 0 : std::min(size - start, kAssetPartBytes);
}

TransferResult<std::string> parse_stored_asset_name(std::string_view text) {
    if (!is_stored_asset_name(text)) return transfer_fail(InvalidAsset);
    return std::string(text);
}

Result<void> check_cloud_identifier(std::string_view text) {
    if (!is_canonical_uuid(text)) return fail(std::string(kCloudInvalidIdentifier));
    return {};
}

// Takes 64 hex digits in lower case only, so a digest has a single accepted spelling. Each pair
// makes one byte: "a3" is 10 and 3, thus 10 << 4 | 3 = 163. The length test comes first because
// the loop reads up to index 63.
Result<Sha256Digest> check_file_digest(std::string_view text) {
    if (text.size() != 64) return fail(std::string(kCloudInvalidDigest));
    Sha256Digest digest{};
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    for (std::size_t i = 0; i < digest.size(); ++i) {
        const int high = nibble(text[2 * i]);
        const int low = nibble(text[2 * i + 1]);
        if (high < 0 || low < 0) return fail(std::string(kCloudInvalidDigest));
        digest[i] = static_cast<unsigned char>(high << 4 | low);
    }
    return digest;
}

// Only names the folder; unlike account_media_folder it creates nothing.
fs::path local_media_folder(const CloudContext& context) { return context.data_folder() / "assets"; }

TransferResult<fs::path> account_media_folder(const CloudContext& context, const CheckedAccount& account) {
    const fs::path cloud_root = context.data_folder() / "cloud-v1";
    const fs::path environment = cloud_root / std::string(account.environment());
    const fs::path account_folder = environment / account.id();
    const fs::path assets = account_folder / "assets";
    // Runs from the top down, as each mkdir needs its parent. Every level is checked on its own,
    // so a link is refused at any of the four, not just at the last. Levels already made stay when
    // a later one fails.
    for (const fs::path& level : {cloud_root, environment, account_folder, assets}) {
        if (auto made = ensure_directory_level(level); !made) return transfer_fail(made.error());
    }
    return assets;
}

Result<fs::path> check_asset_source(const CloudContext& context, const SessionSnapshot& snapshot,
                                    std::string_view source) {
    // Kept in scope until the return, so the account's folders are created while the lock is held.
    // The session check applies to "local" as well, and an outdated snapshot is reported before an
    // unknown source.
    auto held = TRY(lock_current_session(context, snapshot));
    if (source == "local") return local_media_folder(context);
    if (source == "cloud") return as_text(account_media_folder(context, snapshot.checked_account));
    return fail(std::string(kCloudInvalidSource));
}

TransferResult<MediaFolder> open_media_folder(const fs::path& folder) {
    // O_NOFOLLOW covers only the last component of the path; links further up are still followed,
    // which is why the resolved name is read back below.
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    // A link or a plain file in the folder's place is InvalidAsset, whereas a missing folder or a
    // denied open is FileOperationFailed.
    if (!fd.valid()) return transfer_fail(names_wrong_kind(errno) ? InvalidAsset : FileOperationFailed);
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return transfer_fail(FileOperationFailed);
    if (!is_real_directory(info)) return transfer_fail(InvalidAsset);

    // The kernel's name for the open handle, so later joins cannot be
    // redirected by a link swapped in above the folder.
    char target[PATH_MAX];
    const std::string proc = "/proc/self/fd/" + std::to_string(fd.get());
    const ssize_t length = ::readlink(proc.c_str(), target, sizeof target);
    // readlink adds no terminator and cuts a long name without an error. A completely filled
    // buffer may therefore be a cut name and is refused, and the path is built from the returned
    // length.
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof target) return transfer_fail(FileOperationFailed);
    return MediaFolder{std::move(fd), fs::path(std::string(target, static_cast<std::size_t>(length)))};
}

// Returns the resolved name alone; the folder handle closes on return, so the path no longer pins
// the directory.
TransferResult<fs::path> resolve_media_folder(const fs::path& folder) {
    auto opened = open_media_folder(folder);
    if (!opened) return transfer_fail(opened.error());
    return std::move(opened->path);
}

TransferResult<AssetFile> open_file_in_folder(const fs::path& folder, std::string_view name) {
    auto media = open_media_folder(folder);
    if (!media) return transfer_fail(media.error());
    const std::string file_name(name);

    struct stat seen {};
    // Looks at the entry before opening it, because opening a device or a FIFO can itself have
    // effects. Links are not followed and so fail the regular-file test.
    if (::fstatat(media->fd.get(), file_name.c_str(), &seen, AT_SYMLINK_NOFOLLOW) != 0) {
        return transfer_fail(FileOperationFailed);
    }
    if (!S_ISREG(seen.st_mode)) return transfer_fail(InvalidAsset);

    // The name may have come to mean something else since the look above. O_NOFOLLOW refuses a
    // link, and O_NONBLOCK keeps the open from waiting for a writer on a FIFO.
    UniqueFd fd(::openat(media->fd.get(), file_name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) return transfer_fail(errno == ELOOP ? InvalidAsset : FileOperationFailed);

    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return transfer_fail(FileOperationFailed);
    // Repeated on the handle, because this is the file that will really be read.
    if (!S_ISREG(info.st_mode)) return transfer_fail(InvalidAsset);
    const auto size = static_cast<std::uint64_t>(info.st_size);
    // An empty file gets the same error as one that is too large, so an AssetFile always has at
    // least one part.
    if (size < 1 || size > kAssetMaxBytes) return transfer_fail(OverBetaLimit);
    return AssetFile{std::move(fd), size, mtime_of(info)};
}

// The lock covers the opening only. Later reads go through the returned handle and do not ask
// about the session again.
Result<AssetFile> open_file_under_session(const CloudContext& context, const SessionSnapshot& snapshot,
                                          const fs::path& folder, std::string_view name) {
    auto held = TRY(lock_current_session(context, snapshot));
    return as_text(open_file_in_folder(folder, name));
}

// Asks the open handle, not the path: renaming the file or putting another in its place goes
// unnoticed, while a changed size or modification time of this file is reported.
TransferResult<void> check_asset_unchanged(const AssetFile& file) {
    struct stat info {};
    if (::fstat(file.fd.get(), &info) != 0) return transfer_fail(FileOperationFailed);
    if (static_cast<std::uint64_t>(info.st_size) != file.size || mtime_of(info) != file.mtime_ns) {
        return transfer_fail(ChangedDuringTransfer);
    }
    return {};
}

TransferResult<std::string> read_file_part(const AssetFile& file, std::uint32_t part_number) {
    std::string bytes;
    if (auto read = read_file_part_into(file, part_number, bytes); !read) return transfer_fail(read.error());
    return bytes;
}

// Lets a caller keep one buffer for many parts and save the allocation. After a failure the buffer
// may already be resized and partly filled, so its contents must not be used.
TransferResult<void> read_file_part_into(const AssetFile& file, std::uint32_t part_number, std::string& bytes) {
    // Has to precede the offset, as part 0 would wrap in the subtraction.
    if (part_number < 1 || part_number > asset_part_count(file.size)) return transfer_fail(InvalidUploadPart);
    const std::uint64_t offset = static_cast<std::uint64_t>(part_number - 1) * kAssetPartBytes;
    return read_range_into(file, offset, asset_part_length(file.size, part_number), bytes);
}

// Takes any range and does not compare it with the file size: one that runs past the end is
// reported as ChangedDuringTransfer through the short read. A length of 0 gives an empty string if
// the file is unchanged.
TransferResult<std::string> read_file_range(const AssetFile& file, std::uint64_t offset, std::uint64_t length) {
    std::string bytes;
    if (auto read = read_range_into(file, offset, length, bytes); !read) return transfer_fail(read.error());
    return bytes;
}

namespace {

constexpr std::size_t kHashBlockBytes = 1 << 20;

// Reads [offset, offset + length) into `into`, in blocks of at most
// kHashBlockBytes, each added to the digest right after it arrives.
TransferResult<void> read_and_hash(const AssetFile& file, std::uint64_t offset, char* into, std::size_t length,
                                   Sha256& hasher, bool reuse_block) {
    std::size_t done = 0;
    while (done < length) {
        // With reuse_block each block overwrites the last, so the buffer needs room for one block
        // only; otherwise it must hold the full length and ends up with all the bytes.
        char* block = reuse_block ? into : into + done;
        const std::size_t want = std::min(kHashBlockBytes, length - done);
        std::size_t got = 0;
        while (got < want) {
            const ssize_t n = ::pread(file.fd.get(), block + got, want - got, static_cast<off_t>(offset + done + got));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return transfer_fail(ChangedDuringTransfer);
            got += static_cast<std::size_t>(n);
        }
        // Only a completely filled block is hashed. In a part of 2621440 bytes the blocks are
        // 1048576, 1048576 and 524288 long.
        hasher.update(std::string_view(block, want));
        done += want;
    }
    return {};
}

bool is_part_of(const AssetFile& file, std::uint32_t part_number) {
    return part_number >= 1 && part_number <= asset_part_count(file.size);
}

std::uint64_t part_offset(std::uint32_t part_number) {
    return static_cast<std::uint64_t>(part_number - 1) * kAssetPartBytes;
}

}  // namespace

// Hashes a part without keeping it: memory stays at one block of at most 1 MiB, however long the
// part is.
TransferResult<FilePartDigest> hash_file_part(const AssetFile& file, std::uint32_t part_number) {
    if (!is_part_of(file, part_number)) return transfer_fail(InvalidUploadPart);
    const std::uint64_t length = asset_part_length(file.size, part_number);
    if (auto same = check_asset_unchanged(file); !same) return transfer_fail(same.error());
    std::string block(std::min<std::uint64_t>(kHashBlockBytes, length), '\0');
    Sha256 hasher;
    if (auto read = read_and_hash(file, part_offset(part_number), block.data(), length, hasher, true); !read) {
        return transfer_fail(read.error());
    }
    // The digest is handed out only after this check, so one computed over a file that changed
    // midway is dropped.
    if (auto same = check_asset_unchanged(file); !same) return transfer_fail(same.error());
    return FilePartDigest{hasher.finish(), length};
}

// Bytes and digest come from the same single read, so the digest describes exactly what the caller
// holds; hashing and then reading again would not guarantee that.
TransferResult<HashedFilePart> read_hashed_file_part(const AssetFile& file, std::uint32_t part_number) {
    if (!is_part_of(file, part_number)) return transfer_fail(InvalidUploadPart);
    if (auto same = check_asset_unchanged(file); !same) return transfer_fail(same.error());
    HashedFilePart part;
    part.bytes.resize(asset_part_length(file.size, part_number));
    Sha256 hasher;
    if (auto read = read_and_hash(file, part_offset(part_number), part.bytes.data(), part.bytes.size(), hasher, false);
        !read) {
        return transfer_fail(read.error());
    }
    if (auto same = check_asset_unchanged(file); !same) return transfer_fail(same.error());
    part.sha256 = hasher.finish();
    return part;
}

// Takes the response by value and wipes its body on every way out. An unusable body is an error
// for a 2xx status, whose answer is needed, but for other statuses the number alone still says
// enough and is returned without JSON.
Result<TransferAnswer> read_transfer_answer(CloudResponse response) {
    const std::uint16_t status = response.status;
    const bool success = status >= 200 && status <= 299;
    // Tested before the body state, so a redirect is an invalid response even when its body could
    // not be read.
    if (status >= 300 && status <= 399) {
        response.body.wipe();
        return fail(std::string(kCloudInvalidResponse));
    }
    switch (response.body_state) {
    case CloudResponse::Body::ReadFailed:
        response.body.wipe();
        return fail(std::string(kCloudNetworkUnavailable));
    case CloudResponse::Body::AnnouncedOverLimit:
    case CloudResponse::Body::OverLimit:
        response.body.wipe();
        if (success) return fail(std::string(kCloudInvalidResponse));
        return TransferAnswer{status, std::nullopt};
    case CloudResponse::Body::Complete:
        break;
    }
    // A body that arrived complete can still be longer than this limit, so it is measured before
    // parsing.
    if (response.body.size() > kTransferAnswerLimit) {
        response.body.wipe();
        if (success) return fail(std::string(kCloudInvalidResponse));
        return TransferAnswer{status, std::nullopt};
    }
    auto parsed = parse_json(response.body.view());
    // The parsed value is used after this wipe, so it must own its strings and not point into the
    // body.
    response.body.wipe();
    if (!parsed) {
        if (success) return fail(std::string(kCloudInvalidResponse));
        return TransferAnswer{status, std::nullopt};
    }
    return TransferAnswer{status, std::move(*parsed)};
}

// Gives "cloud_http_404" when the body offers nothing usable. Otherwise both colons are present,
// even if one field is empty: code not_found without a request id becomes
// "cloud_http_404:not_found:", so a reader can go by position. Fields that fail their check are
// dropped, not passed on.
std::string map_cloud_http_error(std::uint16_t status, const std::optional<Json>& body) {
    std::optional<std::string> code;
    std::optional<std::string> request_id;
    if (body) {
        code = text_member(*body, "code");
        if (code && !is_error_code(*code)) code.reset();
        request_id = text_member(*body, "requestId");
        if (request_id && !is_request_id(*request_id)) request_id.reset();
    }
    std::string text = "cloud_http_" + std::to_string(status);
    if (code || request_id) text += ":" + code.value_or("") + ":" + request_id.value_or("");
    return text;
}

}  // namespace pw
