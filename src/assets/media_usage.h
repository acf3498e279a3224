#pragma once
// media_usage and remove_unused_media: how much the media folder holds, and
// the deletion of the files that nothing refers to any more. A file is
// unused only when its name is an asset id of the media table, the caller's
// keep list does not name it, no stored text (the workspace row, every
// snapshot, every recovery copy) names it, and it is at least seven days old
// by both its change and its creation time. Any failed read stops the
// command before a deletion.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

#include "commands/dispatcher.h"
#include "core/result.h"

namespace pw {

class LocalStore;

inline constexpr std::int64_t kUnusedMediaMinimumAgeSeconds = 604'800;

namespace media_usage_message {
inline constexpr std::string_view kMediaFolderUnreadable = "无法读取素材目录：";
inline constexpr std::string_view kMediaFileUnreadable = "无法读取素材：";
inline constexpr std::string_view kDataFolderUnreadable = "无法读取数据目录：";
inline constexpr std::string_view kRecoveryCopyUnreadable = "无法读取恢复副本：";
}  // namespace media_usage_message

// A media entry's metadata, links followed. Times are nanoseconds since the
// Unix epoch; `created` is the birth time where the file system keeps one,
// else the change time, which is never older.
struct MediaFileStat {
    bool regular = false;
    std::uint64_t size = 0;
    std::int64_t modified = 0;
    std::int64_t created = 0;
};

enum class UnlinkOutcome { Removed, AlreadyGone, Failed };

// The seams of the commands: the clock and the file system. Failures carry
// the system's error text alone; the commands add their own sentence.
struct MediaUsageIo {
    std::function<std::int64_t()> now;  // nanoseconds since the Unix epoch
    // The raw names (bytes as the system gives them) of a folder's entries.
    std::function<Result<std::vector<std::string>>(const std::filesystem::path&)> list_folder;
    std::function<Result<MediaFileStat>(const std::filesystem::path&)> stat_file;
    std::function<Result<std::string>(const std::filesystem::path&)> read_file;
    std::function<UnlinkOutcome(const std::filesystem::path&)> unlink_file;
};

MediaUsageIo system_media_usage_io();

struct MediaUsage {
    std::uint64_t total_bytes = 0;
    std::uint64_t total_files = 0;
    std::uint64_t unused_bytes = 0;
    std::uint64_t unused_files = 0;

    bool operator==(const MediaUsage&) const = default;
};

struct MediaCleanup {
    std::uint64_t removed_files = 0;
    std::uint64_t removed_bytes = 0;
    std::uint64_t failed_files = 0;
    MediaUsage usage;

    bool operator==(const MediaCleanup&) const = default;
};

using MediaKeepSet = std::unordered_set<std::string>;

// The caller holds the store lock throughout.
Result<MediaUsage> list_media_usage(LocalStore& store, const MediaKeepSet& keep, const MediaUsageIo& io);
Result<MediaCleanup> remove_unused_media_files(LocalStore& store, const MediaKeepSet& keep, const MediaUsageIo& io);

std::string write_media_usage(const MediaUsage& usage);
std::string write_media_cleanup(const MediaCleanup& cleanup);

void add_media_usage_commands(Dispatcher& dispatcher, MediaUsageIo io = system_media_usage_io());

}  // namespace pw
