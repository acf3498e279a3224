/*
 * Builds a media file from checked parts under a temporary name and gives it its final name only
 * when it is complete and flushed. Downloads and copies share one DownloadState: it is created,
 * takes its parts strictly in order, and is consumed by finish_asset_download. A part is either
 * written from memory or copied from a source file and then confirmed by reading it back. Any
 * refusal marks the state failed for good, and its destructor removes the temporary file. Around
 * this sit the checks of server answers, wrappers that hold or recheck the session, and the sweep
 * of old temporaries.
 */
#include "cloud/asset_assembly.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>

#include "core/random.h"
#include "storage/timestamps.h"

namespace pw {
namespace {

using enum CloudTransferError;
namespace fs = std::filesystem;

constexpr std::string_view kCachedAssetMismatch = "cloud_cached_asset_mismatch";
constexpr std::string_view kTemporaryAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::int64_t kAgedTemporarySeconds = 24 * 60 * 60;

// Absent and wrongly typed look the same to the caller: a parsed -1, 5.0 or "5" gives nullopt,
// just as a missing key does.
std::optional<std::uint64_t> unsigned_member(const Json& body, std::string_view key) {
    const auto it = body.find(key);
    if (it == body.end() || !it->is_number_unsigned()) return std::nullopt;
    return it->get<std::uint64_t>();
}

// The part division of a file of this size.
bool follows_part_division(std::uint64_t total, const std::vector<AssetPart>& parts) {
    // The count is compared first, so the loop only asks for lengths of parts that exist. Part
    // numbers start at 1, hence i + 1.
    if (parts.size() != asset_part_count(total)) return false;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (parts[i].bytes != asset_part_length(total, static_cast<std::uint32_t>(i + 1))) return false;
    }
    return true;
}

std::optional<std::uint64_t> parse_decimal(std::string_view text) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text has to be digits: "12 " stops early, "+12" does not start, and a value beyond
    // 64 bits reports an error.
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

bool is_visible_ascii(std::string_view text) {
    for (char c : text) {
        if (!((c >= 0x20 && c <= 0x7e) || c == '\t')) return false;
    }
    return true;
}

bool is_temporary_characters(std::string_view text) {
    if (text.size() != 6) return false;
    for (char c : text) {
        if (kTemporaryAlphabet.find(c) == std::string_view::npos) return false;
    }
    return true;
}

// Runs the system call unless the step is made to fail; errno tells why not.
template <typename Call>
bool succeeds(const FileFault& fault, ReplaceStep step, Call call) {
    // A made failure sets errno as the kernel would, so callers that read errno afterwards take
    // the same path for both.
    if (const int e = injected_fault(fault, step)) {
        errno = e;
        return false;
    }
    return call() == 0;
}

// The file holds exactly `bytes` at `offset`.
bool reads_back_as(int fd, std::uint64_t offset, std::string_view bytes, std::string& check) {
    // `check` is the caller's buffer, passed in so that its memory can be reused from part to
    // part.
    check.resize(bytes.size());
    std::size_t done = 0;
    while (done < check.size()) {
        // Each read is capped and may return less than asked, so the offset moves on by what has
        // arrived so far.
        const ssize_t got = ::pread(fd, check.data() + done, std::min(check.size() - done, kFileCallBytes),
                                    static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        // Zero means the file ends before the expected bytes do, which counts as a mismatch just
        // like a read error.
        if (got <= 0) return false;
        done += static_cast<std::size_t>(got);
    }
    return std::string_view(check) == bytes;
}

}  // namespace

// Turns the server's description of an asset into a descriptor whose parts are numbered, sized and
// digested consistently. The shape of the answer is checked before its meaning, so a malformed
// answer and a file over the limit give different errors.
Result<AssetDescriptor> parse_asset_descriptor(const Json& body, std::string_view asset_id) {
    if (!body.is_object()) return fail(std::string(kCloudInvalidResponse));
    const auto id = body.find("assetId");
    if (id == body.end() || !id->is_string() || id->get<std::string>() != asset_id) {
        return fail(std::string(kCloudInvalidResponse));
    }
    const auto bytes = unsigned_member(body, "bytes");
    const auto parts = body.find("parts");
    // The cap on the list is applied before any entry is read, which bounds the work a single
    // answer can cause.
    if (!bytes || parts == body.end() || !parts->is_array() || parts->size() > 64) {
        return fail(std::string(kCloudInvalidResponse));
    }
    AssetDescriptor descriptor{std::string(asset_id), *bytes, {}};
    for (std::size_t i = 0; i < parts->size(); ++i) {
        const Json& entry = (*parts)[i];
        if (!entry.is_object()) return fail(std::string(kCloudInvalidResponse));
        const auto number = unsigned_member(entry, "partNumber");
        const auto length = unsigned_member(entry, "bytes");
        const auto digest = entry.find("sha256");
        // Entries have to come in order without gaps: the one at index 0 says 1, the next says 2.
        // The position can then stand for the number, and AssetPart does not need to hold it.
        if (!number || *number != i + 1 || !length || digest == entry.end() || !digest->is_string()) {
            return fail(std::string(kCloudInvalidResponse));
        }
        descriptor.parts.push_back({TRY(check_file_digest(digest->get<std::string>())), *length});
    }
    // The total is checked before the division, so part counts are only worked out for sizes from
    // 1 to the limit.
    if (*bytes < 1 || *bytes > kAssetMaxBytes) return fail(cloud_error_text(OverBetaLimit));
    if (!follows_part_division(*bytes, descriptor.parts)) return fail(cloud_error_text(InvalidDownload));
    // These two members are optional, but have to agree when present. A wrong type yields nullopt,
    // which differs from any number and so fails as well.
    if (body.contains("partBytes") && unsigned_member(body, "partBytes") != kAssetPartBytes) {
        return fail(std::string(kCloudInvalidResponse));
    }
    if (body.contains("partCount") && unsigned_member(body, "partCount") != descriptor.parts.size()) {
        return fail(std::string(kCloudInvalidResponse));
    }
    return descriptor;
}

// Accepts the answer to a range request only if it is exactly the range asked for, and hands its
// body on. A plain 200 with the whole file is refused too, since its bytes would not start at
// `start`.
Result<Secret> check_download_response(CloudResponse response, std::uint64_t start, std::uint64_t length,
                                       std::uint64_t total) {
    if (response.status != 206) {
        const TransferAnswer answer = TRY(read_transfer_answer(std::move(response)));
        return fail(map_cloud_http_error(answer.status, answer.body));
    }
    // The range's end is inclusive: start 0, length 10 and total 25 expect "bytes 0-9/25". A
    // length of 0 has no such form, so `length` has to be at least 1.
    const std::uint64_t end = start + length - 1;
    const std::string expected_range =
        "bytes " + std::to_string(start) + "-" + std::to_string(end) + "/" + std::to_string(total);
    const auto announced = response.header("content-length");
    const auto range = response.header("content-range");
    const auto encoding = response.header("content-encoding");
    // An encoded body is refused because its length and bytes would not be those of the stored
    // file.
    const bool head_holds = announced && parse_decimal(*announced) == length && range &&
                            is_visible_ascii(*range) && *range == expected_range &&
                            (!encoding || *encoding == "identity");
    if (!head_holds || response.body_state == CloudResponse::Body::AnnouncedOverLimit ||
        response.body_state == CloudResponse::Body::OverLimit) {
        response.body.wipe();
        return fail(std::string(kCloudInvalidResponse));
    }
    if (response.body_state == CloudResponse::Body::ReadFailed) return fail(std::string(kCloudNetworkUnavailable));
    // The announced length was right, but the body may still have ended early or run over.
    if (response.body.size() != length) return fail(std::string(kCloudInvalidResponse));
    return std::move(response.body);
}

// Removes the temporary file however the state ends. After a successful finish the final name is a
// second link to the same file, so the content stays.
DownloadState::~DownloadState() {
    if (!temporary_name_.empty() && folder_.fd.valid()) {
        (void)::unlinkat(folder_.fd.get(), temporary_name_.c_str(), 0);
    }
}

std::string random_temporary_characters() {
    std::array<std::uint8_t, 6> raw{};
    system_random().fill(raw);
    std::string out;
    // The remainder picks one of 62 characters: byte 200 gives index 14, which is "O".
    for (std::uint8_t byte : raw) out += kTemporaryAlphabet[byte % kTemporaryAlphabet.size()];
    return out;
}

// Opens the state that the accept, copy and finish functions work on. On success the folder is
// held by descriptor, so later steps act on that same folder even if its path is renamed
// meanwhile.
TransferResult<DownloadState> create_download_temp_file(const fs::path& folder, std::string_view stored_name,
                                                        std::uint64_t total, std::vector<AssetPart> parts,
                                                        FileFault fault) {
    if (total < 1 || total > kAssetMaxBytes) return transfer_fail(OverBetaLimit);
    if (!follows_part_division(total, parts)) return transfer_fail(InvalidDownload);
    auto media = open_media_folder(folder);
    if (!media) return transfer_fail(media.error());

    const std::string destination(stored_name);
    struct stat seen {};
    // An early answer that saves a pointless transfer; the link at the end is what really decides.
    // Links are not followed, so even a dangling one counts as taken.
    if (::fstatat(media->fd.get(), destination.c_str(), &seen, AT_SYMLINK_NOFOLLOW) == 0) {
        return transfer_fail(DestinationExists);
    }

    DownloadState state;
    for (int attempt = 0; attempt < 100 && !state.file_.valid(); ++attempt) {
        const std::string name = ".download-" + random_temporary_characters() + ".part";
        // O_EXCL makes the name ours alone, and only a name already in use is worth another try.
        // Opened for reading too, because confirm_copied_part reads the part back through this
        // descriptor.
        UniqueFd fd(::openat(media->fd.get(), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd.valid() && errno != EEXIST) return transfer_fail(FileOperationFailed);
        if (fd.valid()) {
            state.file_ = std::move(fd);
            state.temporary_name_ = name;
        }
    }
    if (!state.file_.valid()) return transfer_fail(FileOperationFailed);
    // Moved only now, since the loop above still opens files through `media`.
    state.folder_ = std::move(*media);
    state.stored_name_ = destination;
    state.total_ = total;
    state.parts_ = std::move(parts);
    state.fault_ = std::move(fault);
    return state;
}

TransferResult<void> accept_asset_part(DownloadState& state, std::uint32_t part_number, std::string_view bytes) {
    return accept_asset_part(state, part_number, bytes, sha256(bytes));
}

TransferResult<void> DownloadState::refuse(CloudTransferError kind) {
    // Stays set, so every later part and the finish are refused as well; after a failure the file
    // may hold part of a write.
    failed_ = true;
    return transfer_fail(kind);
}

// Decides whether these bytes may go in next, before anything is written. Writing and copying both
// pass through here, so the order and digest rules are the same for both.
TransferResult<void> DownloadState::check_next(std::uint32_t part_number, std::string_view bytes,
                                               const Sha256Digest& bytes_digest) {
    // A copied part still waiting to be confirmed blocks the next one; otherwise its bytes could
    // be left unchecked.
    if (failed_ || unconfirmed_ != 0) return refuse(InvalidDownload);
    // next_ counts from 0 and part numbers from 1: with next_ at 2 only part 3 is taken, so a
    // repeated or skipped part is refused.
    if (next_ >= parts_.size() || part_number != next_ + 1 || bytes.size() != parts_[next_].bytes) {
        return refuse(InvalidDownload);
    }
    if (takes_digests_) {
        // A copy has no digests to compare with at first, so the caller's is recorded as the
        // part's own.
        parts_[next_].digest = bytes_digest;
    } else if (bytes_digest != parts_[next_].digest) {
        return refuse(IntegrityFailed);
    }
    if (bytes.empty() || bytes.size() > kAssetPartBytes || written_ + bytes.size() > total_) {
        return refuse(InvalidDownload);
    }
    return {};
}

void DownloadState::advance(std::size_t length) {
    // Writeback starts now rather than all at the final flush.
    (void)::sync_file_range(file_.get(), static_cast<off_t>(written_), static_cast<off_t>(length),
                            SYNC_FILE_RANGE_WRITE);
    // Comes after the writeback call, which needs the offset where this part starts.
    written_ += length;
    ++next_;
}

TransferResult<void> accept_asset_part(DownloadState& state, std::uint32_t part_number, std::string_view bytes,
                                       const Sha256Digest& bytes_digest) {
    if (auto next = state.check_next(part_number, bytes, bytes_digest); !next) return next;
    if (write_all_or_fault(state.fault_, state.file_.get(), bytes) != 0) return state.refuse(FileOperationFailed);
    state.advance(bytes.size());
    return {};
}

// For a file whose digests are not known beforehand: the part lengths follow from the total alone,
// and the digests are filled in as parts arrive.
TransferResult<DownloadState> create_copy_temp_file(const fs::path& folder, std::string_view stored_name,
                                                    std::uint64_t total, FileFault fault) {
    // Checked here as well as in create_download_temp_file, because the vector below is sized from
    // it.
    if (total < 1 || total > kAssetMaxBytes) return transfer_fail(OverBetaLimit);
    std::vector<AssetPart> parts(asset_part_count(total));
    for (std::size_t i = 0; i < parts.size(); ++i) {
        parts[i].bytes = asset_part_length(total, static_cast<std::uint32_t>(i + 1));
    }
    auto state = create_download_temp_file(folder, stored_name, total, std::move(parts), std::move(fault));
    // Without this check_next would compare each part with an empty digest.
    if (state) state->takes_digests_ = true;
    return state;
}

// First half of taking a part from another file. The caller passes the bytes it read and their
// digest, and has to call confirm_copied_part with the same bytes before the next part.
TransferResult<void> copy_asset_part(DownloadState& state, std::uint32_t part_number, const AssetFile& source,
                                     std::string_view bytes, const Sha256Digest& bytes_digest) {
    // A state made with known digests takes its parts through accept_asset_part only.
    if (!state.takes_digests_) return state.refuse(InvalidDownload);
    if (auto next = state.check_next(part_number, bytes, bytes_digest); !next) return next;
    // Part 3 starts two full parts into the source. Widening before the multiplication keeps large
    // offsets from overflowing 32 bits.
    const std::uint64_t from = static_cast<std::uint64_t>(part_number - 1) * kAssetPartBytes;
    if (copy_range_or_fault(state.fault_, source.fd.get(), from, state.file_.get(), bytes) != 0) {
        return state.refuse(FileOperationFailed);
    }
    // The part is in the file but not yet counted: written_ and next_ stand still until it is
    // confirmed.
    state.unconfirmed_ = bytes.size();
    return {};
}

// Second half: reads the copied part back, compares it with the bytes that were hashed, and only
// then counts it.
TransferResult<void> confirm_copied_part(DownloadState& state, const AssetFile& source, std::string_view bytes,
                                         std::string& check) {
    if (state.failed_ || state.unconfirmed_ == 0 || bytes.size() != state.unconfirmed_) {
        return state.refuse(InvalidDownload);
    }
    // written_ still points at the start of this part, because copy_asset_part did not advance it.
    if (!reads_back_as(state.file_.get(), state.written_, bytes, check)) return state.refuse(IntegrityFailed);
    // Asked after the comparison, so a source that changed during the copy is caught even when
    // this part matches.
    if (!check_asset_unchanged(source)) return state.refuse(ChangedDuringTransfer);
    state.unconfirmed_ = 0;
    state.advance(bytes.size());
    return {};
}

// Flushes the file, links it under its final name, then flushes the folder. Takes the state by
// value, so the temporary name is gone when this returns, whether it succeeded or not.
TransferResult<fs::path> finish_asset_download(DownloadState state) {
    // A file with missing parts is turned away here, so the final name never stands for a partial
    // one.
    if (state.next_ != state.parts_.size() || state.failed_ || state.written_ != state.total_) {
        return transfer_fail(InvalidDownload);
    }
    const FileFault& fault = state.fault_;
    const int file = state.file_.get();
    // Flushed before the link, so the final name cannot survive a power cut while the content
    // behind it is lost.
    if (!succeeds(fault, ReplaceStep::Flush, [file] { return ::fsync(file); })) {
        return transfer_fail(FileOperationFailed);
    }
    const int folder = state.folder_.fd.get();
    const char* temporary = state.temporary_name_.c_str();
    const char* stored = state.stored_name_.c_str();
    // A link fails if the name exists, where a rename would replace it silently; this also catches
    // a file that appeared after the check at creation.
    if (!succeeds(fault, ReplaceStep::Link, [=] { return ::linkat(folder, temporary, folder, stored, 0); })) {
        return transfer_fail(errno == EEXIST ? DestinationExists : FileOperationFailed);
    }
    // Only a flushed folder makes the new name survive a power cut; a name
    // that might not is taken back.
    if (!succeeds(fault, ReplaceStep::SyncFolder, [folder] { return ::fsync(folder); })) {
        (void)::unlinkat(folder, state.stored_name_.c_str(), 0);
        return transfer_fail(FileOperationFailed);
    }
    return state.folder_.path / state.stored_name_;
}

// Reads a stored file part by part and compares it with the expected digests, holding one part in
// memory at a time.
Result<void> verify_cached_asset(const CloudContext& context, const SessionSnapshot& snapshot,
                                 const fs::path& folder, std::string_view stored_name, std::uint64_t total,
                                 const std::vector<AssetPart>& parts) {
    const AssetFile file = TRY(open_file_under_session(context, snapshot, folder, stored_name));
    if (file.size != total) return fail(std::string(kCachedAssetMismatch));
    for (std::size_t i = 0; i < parts.size(); ++i) {
        // Reading a large file takes a while, so the session is looked at again before each part
        // and once more at the end; a result is not given for a session that ended midway.
        TRY(recheck_cloud_session(context, snapshot));
        const std::string bytes = TRY(as_text(read_file_part(file, static_cast<std::uint32_t>(i + 1))));
        if (bytes.size() != parts[i].bytes || sha256(bytes) != parts[i].digest) {
            return fail(std::string(kCachedAssetMismatch));
        }
    }
    TRY(recheck_cloud_session(context, snapshot));
    return {};
}

Result<DownloadState> begin_asset_copy(const CloudContext& context, const SessionSnapshot& snapshot,
                                       const fs::path& folder, std::string_view stored_name, std::uint64_t total,
                                       std::vector<AssetPart> parts) {
    // Never read, but it has to be a named variable: it holds the session until the function
    // returns, so the file is created while the session is current.
    auto held = TRY(lock_current_session(context, snapshot));
    return as_text(
        create_download_temp_file(folder, stored_name, total, std::move(parts), context.media_file_fault()));
}

Result<DownloadState> begin_single_read_copy(const CloudContext& context, const SessionSnapshot& snapshot,
                                             const fs::path& folder, std::string_view stored_name,
                                             std::uint64_t total) {
    auto held = TRY(lock_current_session(context, snapshot));
    return as_text(create_copy_temp_file(folder, stored_name, total, context.media_file_fault()));
}

Result<fs::path> complete_asset_copy(const CloudContext& context, const SessionSnapshot& snapshot,
                                     DownloadState state) {
    // Held across the flush and the link, so the final name appears only under a session that is
    // still current.
    auto held = TRY(lock_current_session(context, snapshot));
    return as_text(finish_asset_download(std::move(state)));
}

bool is_download_temporary_name(std::string_view name) {
    constexpr std::string_view prefix = ".download-";
    constexpr std::string_view suffix = ".part";
    // The length, 10 + 6 + 5 = 21, is checked first, which keeps prefix and suffix from
    // overlapping and makes the substring exactly the six characters.
    return name.size() == prefix.size() + 6 + suffix.size() && name.starts_with(prefix) && name.ends_with(suffix) &&
           is_temporary_characters(name.substr(prefix.size(), 6));
}

bool is_copy_temporary_name(std::string_view name) {
    return name.size() == 10 && name.starts_with(".tmp") && is_temporary_characters(name.substr(4));
}

// Deletes leftovers whose name `is_form` accepts. `now` is in seconds since the epoch, like the
// file times. A folder that cannot be opened is passed over, and a failed delete is ignored.
void sweep_aged_temporaries(const fs::path& folder, bool (*is_form)(std::string_view), std::int64_t now) {
    auto media = open_media_folder(folder);
    if (!media) return;
    // The listing gets a duplicate because closedir closes the descriptor it was given, while
    // `media` still needs its own for the calls in the loop.
    DIR* listing = ::fdopendir(::dup(media->fd.get()));
    if (listing == nullptr) return;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string_view name = entry->d_name;
        if (!is_form(name)) continue;
        struct stat info {};
        // Links are looked at themselves, not their targets, so links and folders with a matching
        // name stay.
        if (::fstatat(media->fd.get(), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) {
            continue;
        }
        // A young file may belong to a transfer still running. The limit itself is spared: an age
        // of 86,400 seconds stays, 86,401 goes.
        if (now - info.st_mtim.tv_sec > kAgedTemporarySeconds) (void)::unlinkat(media->fd.get(), entry->d_name, 0);
    }
    ::closedir(listing);
}

// Gives a copied project an identity of its own, so that it does not collide with its source;
// everything else is carried over unchanged.
Result<Json> renew_copied_project(const CloudContext& context, const SessionSnapshot& snapshot, const Json& project) {
    TRY(recheck_cloud_session(context, snapshot));
    Json copy = project;
    if (!copy.is_object()) return copy;  // the callers pass checked projects; nothing to renew
    // Read once, so that both times of the new project are equal.
    const std::string now = now_timestamp(context.clock());
    copy["id"] = random_uuid_v4(system_random());
    copy["createdAt"] = now;
    copy["updatedAt"] = now;
    return copy;
}

}  // namespace pw
