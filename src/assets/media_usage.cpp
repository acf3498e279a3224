/*
 * Measures a media folder and deletes the files in it that nothing names. A listing first gathers
 * every regular file that passes the name, keep-list and age checks into a candidate map, then
 * erases from that map each name found in the database texts and the recovery copies, so whatever
 * is left is unused. Deletion walks that remainder only after all of these reads have succeeded,
 * and then lists again to report fresh figures. The clock and file access go through the functions
 * in MediaUsageIo, while the database is read directly through the store. The command handlers put
 * the mode check and the store locks around this work.
 */
#include "assets/media_usage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <cstddef>
#include <functional>
#include <limits>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <utility>

#include "commands/app_state.h"
#include "core/atomic_file.h"
#include "core/os_error.h"
#include "core/sqlite_db.h"
#include "core/utf8.h"
#include "storage/local_store.h"
#include "storage/media_table.h"
#include "storage/workspace_document.h"
#include "storage/workspace_storage.h"

namespace pw {
namespace {

namespace message = media_usage_message;

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
// 604'800 s times 1'000'000'000 is 604'800'000'000'000 ns, well inside the signed 64-bit range.
constexpr std::int64_t kMinimumAgeNanos = kUnusedMediaMinimumAgeSeconds * kNanosPerSecond;
constexpr std::string_view kRecoveryCopySuffix = ".json";

// Looked up by the views of a text's runs, so no reference is copied.
struct NameHash {
    using is_transparent = void;
    // A string and a string_view with the same characters hash alike, which lookup by view depends
    // on.
    std::size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
};

// File name to size, of the files that may be unused.
using CandidateMap = std::unordered_map<std::string, std::uint64_t, NameHash, std::equal_to<>>;

// The candidates shrink as references are struck out. The unused figures in `usage` stay zero
// until usage_listing counts what remains.
struct Listing {
    MediaUsage usage;
    CandidateMap candidates;
};

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    // Compares b with the room left above a, so the test itself cannot wrap. With a and b both at
    // the maximum less one, the room is 1 and the result is the maximum.
    return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

std::int64_t nanos_of(const struct statx_timestamp& t) {
    return static_cast<std::int64_t>(t.tv_sec) * kNanosPerSecond + static_cast<std::int64_t>(t.tv_nsec);
}

Result<std::vector<std::string>> list_folder_names(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::directory_iterator it(folder, error);
    if (error) return fail(os_error_text(error));
    std::vector<std::string> names;
    for (const std::filesystem::directory_iterator end; it != end; it.increment(error)) {
        names.push_back(it->path().filename().native());
    }
    // A failed increment turns the iterator into the end iterator, so the loop simply stops.
    // Without this check a partial list would pass for a whole one, and a recovery copy missing
    // from it would not protect its files.
    if (error) return fail(os_error_text(error));
    return names;
}

Result<MediaFileStat> stat_followed(const std::filesystem::path& path) {
    struct statx st {};
    // No flag against following links is given, so a link reports its target, and a link whose
    // target is missing fails with ENOENT.
    if (::statx(AT_FDCWD, path.c_str(), AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS | STATX_BTIME, &st) != 0) {
        return fail(os_error_text(errno));
    }
    MediaFileStat stat;
    stat.regular = S_ISREG(st.stx_mode);
    stat.size = st.stx_size;
    stat.modified = nanos_of(st.stx_mtime);
    // Asking for the birth time does not guarantee it; the returned mask says whether it was
    // filled in.
    stat.created = nanos_of((st.stx_mask & STATX_BTIME) != 0 ? st.stx_btime : st.stx_ctime);
    return stat;
}

UnlinkOutcome unlink_path(const std::filesystem::path& path) {
    if (::unlink(path.c_str()) == 0) return UnlinkOutcome::Removed;
    // errno has to be read straight after the failed call, before anything else can change it.
    return errno == ENOENT ? UnlinkOutcome::AlreadyGone : UnlinkOutcome::Failed;
}

std::int64_t system_now() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The later of the two times lies at least seven days before now; a time
// after now never qualifies.
bool old_enough(const MediaFileStat& stat, std::int64_t now) {
    const std::int64_t latest = std::max(stat.modified, stat.created);
    // Keeps the subtraction below from overflowing when the clock value is near the lowest signed
    // number.
    if (now < std::numeric_limits<std::int64_t>::min() + kMinimumAgeNanos) return false;
    // With now at day 100, a file modified on day 10 but created on day 95 has 95 as its latest
    // time; the limit is day 93, so it does not qualify.
    return latest <= now - kMinimumAgeNanos;
}

// A file refused here still counts in the totals but can never be deleted, because the clean-up
// visits candidates only.
bool may_be_unused(const std::string& name, const MediaFileStat& stat, const MediaKeepSet& keep, std::int64_t now) {
    return is_valid_utf8(name) && is_valid_asset_id(name) && media_type_for_extension(name).has_value() &&
           !keep.contains(name) && old_enough(stat, now);
}

Result<Listing> list_media_folder(const std::filesystem::path& folder, const MediaKeepSet& keep, std::int64_t now,
                                  const MediaUsageIo& io) {
    auto names = io.list_folder(folder);
    if (!names) return fail(std::string(message::kMediaFolderUnreadable) + names.error().text);
    Listing listing;
    listing.candidates.reserve(names->size());
    for (std::string& name : *names) {
        auto stat = io.stat_file(folder / name);
        // One file without readable metadata fails the whole listing instead of being skipped.
        if (!stat) return fail(std::string(message::kMediaFileUnreadable) + stat.error().text);
        // Folders, and links that lead to folders, count in no figure, and their contents are not
        // visited.
        if (!stat->regular) continue;
        listing.usage.total_files += 1;
        listing.usage.total_bytes = saturating_add(listing.usage.total_bytes, stat->size);
        // The name is moved out only after the checks have used it, and nothing reads it
        // afterwards.
        if (may_be_unused(name, *stat, keep, now)) listing.candidates.emplace(std::move(name), stat->size);
    }
    return listing;
}

constexpr std::array<bool, 256> kReferenceChars = [] {
    std::array<bool, 256> table{};
    for (int c = 0; c < 256; ++c) {
        table[static_cast<std::size_t>(c)] = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                                             (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
    }
    return table;
}();

// Where char is signed, a byte such as 0xFF would be a negative index without the cast.
bool is_reference_char(char c) { return kReferenceChars[static_cast<unsigned char>(c)]; }

// Every maximal run of reference characters strikes out the candidate of
// that name. Bytes outside ASCII only end runs, so a text with broken UTF-8
// cuts the same as its decoding with replacement characters. Every candidate
// has an extension, so only runs holding a "." can name one: the text is
// searched for dots (memchr) and each dot's run is measured around it. A run
// longer than any asset id names no candidate and is not looked up.
void strike_references(std::string_view text, CandidateMap& candidates) {
    const char* const begin = text.data();
    const char* const end = begin + text.size();
    const char* at = begin;
    while (at < end && !candidates.empty()) {
        const auto* dot = static_cast<const char*>(std::memchr(at, '.', static_cast<std::size_t>(end - at)));
        if (dot == nullptr) return;
        // Going back no further than `at` cuts no run short: `at` is either the start of the text
        // or the byte that ended the previous run.
        const char* start = dot;
        while (start > at && is_reference_char(start[-1])) --start;
        // Later dots belong to the same run, so "a.b.png" is looked up whole and does not strike
        // out "b.png".
        const char* stop = dot + 1;
        while (stop < end && is_reference_char(*stop)) ++stop;
        const auto length = static_cast<std::size_t>(stop - start);
        if (length <= kMaxAssetIdBytes) {
            if (const auto found = candidates.find(std::string_view(start, length)); found != candidates.end()) {
                candidates.erase(found);
            }
        }
        // In "x b.png.png b.png" the first run is "b.png.png" and the search resumes at the space
        // after it, so the second run, "b.png", is still found.
        at = stop;
    }
}

// A table without rows is no failure and strikes out nothing; a statement that cannot be prepared
// or stepped is one.
Result<void> strike_database_references(LocalStore& store, CandidateMap& candidates) {
    for (const std::string_view sql : {"SELECT data FROM workspace WHERE id=1", "SELECT data FROM snapshots"}) {
        auto statement = Statement::prepare(store.db(), sql);
        if (!statement) return fail(database_failure(statement.error()));
        for (;;) {
            auto row = statement->step();
            if (!row) return fail(database_failure(row.error()));
            if (!*row) break;
            // strike_references keeps no view of the text, so the next step may replace the row.
            strike_references(statement->column_text(0), candidates);
        }
    }
    return {};
}

// Prefix and suffix are ASCII, so the raw name answers as its decoding with
// replacement would.
bool is_recovery_copy_name(std::string_view name) {
    // A name with a further ending, such as ".json.bak", does not match and its text is not read.
    return name.starts_with(kRecoveryCopyPrefix) && name.ends_with(kRecoveryCopySuffix);
}

Result<void> strike_recovery_copy_references(const std::filesystem::path& data_folder, CandidateMap& candidates,
                                             const MediaUsageIo& io) {
    auto names = io.list_folder(data_folder);
    if (!names) return fail(std::string(message::kDataFolderUnreadable) + names.error().text);
    for (const std::string& name : *names) {
        if (!is_recovery_copy_name(name)) continue;
        auto text = io.read_file(data_folder / name);
        if (!text) return fail(std::string(message::kRecoveryCopyUnreadable) + text.error().text);
        strike_references(*text, candidates);
    }
    return {};
}

// The order matters: references can only be struck from a map already filled, and the unused
// figures are taken once both sources have been read. The totals come from the folder alone and
// are untouched by the striking.
Result<Listing> usage_listing(LocalStore& store, const MediaKeepSet& keep, std::int64_t now, const MediaUsageIo& io) {
    Listing listing = TRY(list_media_folder(store.media_folder(), keep, now, io));
    TRY(strike_database_references(store, listing.candidates));
    TRY(strike_recovery_copy_references(store.folder(), listing.candidates, io));
    listing.usage.unused_files = listing.candidates.size();
    for (const auto& [name, size] : listing.candidates) {
        listing.usage.unused_bytes = saturating_add(listing.usage.unused_bytes, size);
    }
    return listing;
}

std::string number(std::uint64_t value) { return std::to_string(value); }

}  // namespace

std::string write_media_usage(const MediaUsage& usage) {
    // Keys are fixed and values are plain digits, so nothing needs escaping.
    return R"({"totalBytes":)" + number(usage.total_bytes) + R"(,"totalFiles":)" + number(usage.total_files) +
           R"(,"unusedBytes":)" + number(usage.unused_bytes) + R"(,"unusedFiles":)" + number(usage.unused_files) + "}";
}

namespace {

MediaKeepSet keep_set_of(const TaskContext& task) {
    const std::vector<std::string>& keep = task.args.text_list("keep");
    return MediaKeepSet(keep.begin(), keep.end());
}

// Both locks, session first, are held for the whole listing and clean-up, so
// no save of the local workspace runs between the reading of the references
// and the deletions.
template <class Work>
TaskHandler local_media_task(Work work) {
    return [work = std::move(work)](TaskContext& task) -> Result<CommandOutput> {
        // Tested before the store task begins, so a cloud session is refused without taking the
        // locks.
        if (task.scope->scope.mode == WorkspaceMode::Cloud) return fail(std::string(kCloudLocalBackupUnavailable));
        LocalStoreTask held = TRY(begin_local_store_task(task.app, *task.scope));
        // The reply text is complete before `held` goes out of scope.
        return JsonText{TRY(work(held.local_store(), keep_set_of(task)))};
    };
}

}  // namespace

MediaUsageIo system_media_usage_io() {
    MediaUsageIo io;
    io.now = system_now;
    io.list_folder = list_folder_names;
    io.stat_file = stat_followed;
    io.read_file = [](const std::filesystem::path& path) {
        // A limit this large means recovery copies are in effect not bounded by size.
        return read_small_file(path, std::numeric_limits<std::size_t>::max() - 1);
    };
    io.unlink_file = unlink_path;
    return io;
}

Result<MediaUsage> list_media_usage(LocalStore& store, const MediaKeepSet& keep, const MediaUsageIo& io) {
    return TRY(usage_listing(store, keep, io.now(), io)).usage;
}

Result<MediaCleanup> remove_unused_media_files(LocalStore& store, const MediaKeepSet& keep, const MediaUsageIo& io) {
    // Both listings share this one time, so no file becomes old enough between them and turns up
    // as unused in the final figures.
    const std::int64_t now = io.now();
    const Listing listing = TRY(usage_listing(store, keep, now, io));
    MediaCleanup cleanup;
    const std::filesystem::path folder = store.media_folder();
    for (const auto& [name, size] : listing.candidates) {
        // One failed deletion does not stop the others.
        switch (io.unlink_file(folder / name)) {
        case UnlinkOutcome::Removed:
            cleanup.removed_files += 1;
            cleanup.removed_bytes = saturating_add(cleanup.removed_bytes, size);
            break;
        // Counted neither as removed nor as failed, since this command did not free the bytes.
        case UnlinkOutcome::AlreadyGone: break;
        case UnlinkOutcome::Failed: cleanup.failed_files += 1; break;
        }
    }
    // Read anew from the disk, so files that failed to go still show as unused. If this listing
    // fails, the command returns an error although the deletions stand.
    cleanup.usage = TRY(usage_listing(store, keep, now, io)).usage;
    return cleanup;
}

std::string write_media_cleanup(const MediaCleanup& cleanup) {
    return R"({"removedFiles":)" + number(cleanup.removed_files) + R"(,"removedBytes":)" +
           number(cleanup.removed_bytes) + R"(,"failedFiles":)" + number(cleanup.failed_files) + R"(,"usage":)" +
           write_media_usage(cleanup.usage) + "}";
}

// Each handler keeps its own copy of `io`, so changes the caller makes to its object after
// registration have no effect.
void add_media_usage_commands(Dispatcher& dispatcher, MediaUsageIo io) {
    dispatcher.add_task("media_usage",
                        local_media_task([io](LocalStore& store, const MediaKeepSet& keep) -> Result<std::string> {
                            return write_media_usage(TRY(list_media_usage(store, keep, io)));
                        }));
    dispatcher.add_task("remove_unused_media",
                        local_media_task([io](LocalStore& store, const MediaKeepSet& keep) -> Result<std::string> {
                            return write_media_cleanup(TRY(remove_unused_media_files(store, keep, io)));
                        }));
}

}  // namespace pw
