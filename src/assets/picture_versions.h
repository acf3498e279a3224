#pragma once
// Scaled versions of stored pictures, so a board of photographs shows each at
// about the size it takes on screen. Versions live beside the media, in
// "<media folder>/.versions/<asset id>/<side>-<identity>.<jpg|png>", where the
// identity is a digest of the source file's device, inode, size and change
// times: a source replaced under the same id names other files, so a stale
// version is never served. A picture whose long side is at most the asked
// side is its own version. At most a few decodes run at once, and one asset's
// versions are made by one caller at a time.

#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>
#include <vector>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/result.h"

namespace pw {

inline constexpr std::array<std::uint32_t, 3> kPictureVersionSides{256, 1024, 2048};
inline constexpr std::uint64_t kMaxVersionSourceBytes = 256ULL << 20;
inline constexpr std::string_view kVersionsFolderName = ".versions";

// "256", "1024" or "2048" exactly.
std::optional<std::uint32_t> parse_version_side(std::string_view text);

struct VersionFile {
    std::filesystem::path path;  // the version, or the source itself
    std::string_view media_type;
    bool is_source = false;
};

// The version of the open source file `source_fd` (named `asset_id` in
// `media_folder`), made when it is missing. Errors: those of decode_picture,
// or the failed file step.
Result<VersionFile> picture_version(const std::filesystem::path& media_folder, std::string_view asset_id,
                                    int source_fd, std::uint32_t side);

// Every version the picture needs, with one decode; for a stored picture
// that has a decoder (others succeed with nothing made).
Result<void> make_picture_versions(const std::filesystem::path& media_folder, std::string_view asset_id);

// The versions of one picture, and those of pictures no longer in the folder.
void remove_picture_versions(const std::filesystem::path& media_folder, std::string_view asset_id);
void prune_picture_versions(const std::filesystem::path& media_folder);

// Makes the versions of newly stored pictures in the background, in the
// order they were added, so an import answers without waiting for them. The
// first time it meets a folder it also drops the versions of pictures that
// are no longer there. Pending work is dropped and the workers joined when
// the queue goes.
class PictureVersionQueue {
public:
    explicit PictureVersionQueue(std::size_t workers = 3);
    ~PictureVersionQueue();
    PictureVersionQueue(const PictureVersionQueue&) = delete;
    PictureVersionQueue& operator=(const PictureVersionQueue&) = delete;

    void add(const std::filesystem::path& media_folder, std::string asset_id);
    // Until nothing is queued or running (tests and benches).
    void wait_idle();

private:
    void work(std::stop_token stop);

    std::mutex mutex_;
    std::condition_variable_any changed_;
    std::deque<std::pair<std::filesystem::path, std::string>> queue_;
    std::size_t running_ = 0;
    std::set<std::filesystem::path> pruned_;
    std::vector<std::jthread> workers_;
};

}  // namespace pw
