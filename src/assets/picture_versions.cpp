/*
 * Makes scaled copies of pictures and keeps them on disk as a cache, keyed by the source's
 * identity. picture_version (one side) and make_picture_versions (all sides) both go through
 * ensure_versions, which looks for existing files, takes the asset's turn, looks again, then
 * decodes once and writes the missing sides from large to small. The turn table and the decode
 * slots are process-wide, so direct callers and queue workers share the same limits.
 * PictureVersionQueue feeds make_picture_versions from its own threads, and the remove and prune
 * functions delete whole version folders.
 */
#include "assets/picture_versions.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <semaphore>
#include <set>
#include <thread>
#include <vector>

#include "assets/picture_decode.h"
#include "assets/picture_probe.h"
#include "assets/png_encode.h"
#include "core/atomic_file.h"
#include "core/os_error.h"
#include "core/sha256.h"
#include "core/unique_fd.h"

namespace pw {
namespace {

namespace fs = std::filesystem;

constexpr int kVersionJpegQuality = 85;
// VersionFile stores its media type as a view, so these must refer to text that lives as long as
// the program, as literals do.
constexpr std::string_view kJpegType = "image/jpeg";
constexpr std::string_view kPngType = "image/png";

// Decodes of full photographs take tens of megabytes each: a burst of
// requests for a new board waits here instead of holding them all at once.
std::counting_semaphore<16> g_decode_slots(3);

// One asset's versions are made by one caller at a time; the others wait and
// then find the files.
std::mutex g_busy_mutex;
// One condition serves the waiters of every asset, so a finished turn must wake them all: a single
// wake could reach a thread waiting for another key.
std::condition_variable g_busy_changed;
std::set<std::string> g_busy;

// Holds a key in g_busy for the object's lifetime, so an early return through TRY still gives the
// turn back. The mutex is held just while the set changes, not during the work. A thread that
// takes the same key twice waits for itself forever.
class AssetTurn {
public:
    explicit AssetTurn(std::string key) : key_(std::move(key)) {
        std::unique_lock lock(g_busy_mutex);
        g_busy_changed.wait(lock, [&] { return !g_busy.contains(key_); });
        g_busy.insert(key_);
    }
    ~AssetTurn() {
        {
            std::lock_guard lock(g_busy_mutex);
            g_busy.erase(key_);
        }
        g_busy_changed.notify_all();
    }
    AssetTurn(const AssetTurn&) = delete;
    AssetTurn& operator=(const AssetTurn&) = delete;

private:
    std::string key_;
};

struct DecodeSlot {
    DecodeSlot() { g_decode_slots.acquire(); }
    ~DecodeSlot() { g_decode_slots.release(); }
    DecodeSlot(const DecodeSlot&) = delete;
    DecodeSlot& operator=(const DecodeSlot&) = delete;
};

// Reads at explicit offsets from a descriptor it does not own. pread leaves the file position
// alone, so the probe and the later full read can share one descriptor. A short count means end of
// file or an error, and the caller has to compare it with what it asked for.
class FdSource final : public ByteSource {
public:
    explicit FdSource(int fd) : fd_(fd) {}
    std::size_t read_at(std::uint64_t offset, std::span<std::uint8_t> out) override {
        std::size_t done = 0;
        while (done < out.size()) {
            const ssize_t n = ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        return done;
    }

private:
    int fd_;
};

// JPEG is the fallback for any extension not named here; ensure_versions calls this after
// has_picture_decoder has accepted the extension.
std::string_view source_media_type(std::string_view extension) {
    if (extension == "png") return kPngType;
    if (extension == "gif") return "image/gif";
    if (extension == "webp") return "image/webp";
    return kJpegType;
}

// Text after the last dot, case kept: "a.b.png" gives "png", and a name without a dot gives an
// empty string.
std::string extension_of(std::string_view asset_id) {
    const auto dot = asset_id.rfind('.');
    return dot == std::string_view::npos ? std::string() : std::string(asset_id.substr(dot + 1));
}

// A plain file name, never a path: the folder's own entries only.
bool is_plain_name(std::string_view name) {
    // Refusing a leading dot rules out "." and ".." as well as the versions folder itself. A NUL
    // is refused because c_str() paths would end there and name a different file.
    return !name.empty() && !name.starts_with('.') && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

std::int64_t nanoseconds(const timespec& t) { return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec; }

// The colons keep neighbouring numbers apart: device 1 with inode 23 gives "1:23", device 12 with
// inode 3 gives "12:3". The change time is included because it moves even when a tool sets the
// modification time back. The first 24 hex digits of the digest become part of the file name, so
// changing this recipe makes existing versions unfindable.
std::string identity_key(const struct stat& info) {
    const std::string text = std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino) + ":" +
                             std::to_string(info.st_size) + ":" + std::to_string(nanoseconds(info.st_mtim)) + ":" +
                             std::to_string(nanoseconds(info.st_ctim));
    return sha256_hex(text).substr(0, 24);
}

bool same_file_state(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           nanoseconds(a.st_mtim) == nanoseconds(b.st_mtim) && nanoseconds(a.st_ctim) == nanoseconds(b.st_ctim);
}

fs::path asset_versions_folder(const fs::path& media_folder, std::string_view asset_id) {
    return media_folder / kVersionsFolderName / std::string(asset_id);
}

std::string version_stem(std::uint32_t side, const std::string& key) { return std::to_string(side) + "-" + key; }

// lstat with S_ISREG means a symbolic link is not accepted as a version. Both suffixes are tried
// because the name alone does not tell whether the picture was written with four channels.
std::optional<VersionFile> existing_version(const fs::path& folder, const std::string& stem) {
    for (auto [suffix, type] : {std::pair{".jpg", kJpegType}, std::pair{".png", kPngType}}) {
        fs::path path = folder / (stem + suffix);
        struct stat info {};
        if (::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
            return VersionFile{std::move(path), type, false};
        }
    }
    return std::nullopt;
}

// Versions of the same side made from an earlier state of the source.
void remove_stale(const fs::path& folder, std::uint32_t side, const std::string& keep) {
    // The dash ends the side number, and the dot added to the kept stem ends the key. With side
    // 256 and keep "256-ab12", "256-99ff.jpg" goes while "256-ab12.jpg" and "1024-99ff.jpg" stay.
    const std::string prefix = std::to_string(side) + "-";
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.starts_with(prefix) && !name.starts_with(keep + ".")) fs::remove(it->path(), ec);
    }
}

// Reads the whole source and checks that it is still the file described by `opened`. The version's
// name is derived from that earlier state, so bytes read during a change would otherwise be cached
// under the wrong identity. The size limit is tested before the buffer is allocated.
Result<std::string> read_source(int fd, const struct stat& opened) {
    if (!S_ISREG(opened.st_mode) || opened.st_size <= 0) return fail(std::string(picture_error::kUnreadable));
    if (static_cast<std::uint64_t>(opened.st_size) > kMaxVersionSourceBytes) {
        return fail(std::string(picture_error::kTooLarge));
    }
    std::string bytes(static_cast<std::size_t>(opened.st_size), '\0');
    FdSource source(fd);
    const std::size_t got =
        source.read_at(0, std::span(reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size()));
    struct stat after {};
    if (got != bytes.size() || ::fstat(fd, &after) != 0 || !same_file_state(opened, after)) {
        return fail(std::string(picture_error::kUnreadable));
    }
    return bytes;
}

// A version is a cache, made again whenever it is missing: it is written
// under a temporary name and renamed into place, but not flushed to the disk
// (a board of photographs would otherwise wait on thousands of flushes). A
// file a power cut left empty is not taken for a version.
Result<void> write_cache_file(const fs::path& path, std::string_view bytes) {
    // Process id and thread hash in the name keep writers in other processes or threads from
    // sharing a temporary file.
    const fs::path temporary = path.string() + ".tmp" + std::to_string(::getpid()) + "-" +
                               std::to_string(std::hash<std::thread::id>{}(std::this_thread::get_id()));
    UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.valid()) return fail(std::string(picture_error::kUnreadable) + "：" + os_error_text(errno));
    // The rename comes last, so the final name appears once all bytes are written and the close
    // has succeeded. release() gives up ownership first, so the descriptor is not closed a second
    // time by fd.
    if (write_all_or_fault({}, fd.get(), bytes) != 0 || ::close(fd.release()) != 0 ||
        ::rename(temporary.c_str(), path.c_str()) != 0) {
        // Saved before unlink, which may overwrite errno.
        const int error = errno;
        ::unlink(temporary.c_str());
        return fail(std::string(picture_error::kUnreadable) + "：" + os_error_text(error));
    }
    return {};
}

Result<VersionFile> write_version(const fs::path& folder, const std::string& stem, const Pixels& pixels) {
    std::string bytes;
    std::string_view type = kJpegType;
    std::string suffix = ".jpg";
    // Four channels include alpha, which JPEG cannot store, so such pictures become PNG.
    if (pixels.channels == 4) {
        bytes = TRY(encode_rgba_png(std::string_view(reinterpret_cast<const char*>(pixels.data.data()), pixels.data.size()),
                                    pixels.width, pixels.height));
        type = kPngType;
        suffix = ".png";
    } else {
        bytes = TRY(encode_jpeg(pixels, kVersionJpegQuality));
    }
    fs::path path = folder / (stem + suffix);
    TRY(write_cache_file(path, bytes));
    return VersionFile{std::move(path), type, false};
}

struct Wanted {
    std::uint32_t side;
    std::optional<VersionFile> found;
};

// Fills in every wanted side: the source itself, a version on disk, or one
// made now from a single decode at the largest missing side.
Result<void> ensure_versions(const fs::path& media_folder, std::string_view asset_id, int source_fd,
                             std::span<Wanted> wanted) {
    if (!is_plain_name(asset_id)) return fail(std::string(picture_error::kUnreadable));
    const std::string extension = extension_of(asset_id);
    if (!has_picture_decoder(extension)) return fail(std::string(picture_error::kNoDecoder) + extension);
    struct stat opened {};
    if (::fstat(source_fd, &opened) != 0) return fail(std::string(picture_error::kUnreadable));
    const std::string key = identity_key(opened);

    FdSource probe_source(source_fd);
    const std::optional<PictureSize> size = probe_picture(extension, probe_source);
    // Zero stands for a size the probe could not tell; the source is then not taken as its own
    // version, and the decoder decides.
    const std::uint32_t long_side = size ? std::max(size->width, size->height) : 0;
    const fs::path folder = asset_versions_folder(media_folder, asset_id);
    // Returns whether a side is still missing, and skips those already found, so it can run twice.
    // For a 1600 by 1200 picture, side 2048 is answered by the source, while 256 and 1024 need
    // files.
    auto fill_known = [&] {
        bool missing = false;
        for (Wanted& w : wanted) {
            if (w.found) continue;
            if (long_side != 0 && long_side <= w.side) {
                w.found = VersionFile{media_folder / std::string(asset_id), source_media_type(extension), true};
            } else {
                w.found = existing_version(folder, version_stem(w.side, key));
            }
            missing = missing || !w.found;
        }
        return missing;
    };
    // When everything is found here, the call ends without taking a turn or a slot.
    if (!fill_known()) return {};

    // The turn is taken before the decode slot, so callers waiting on one asset do not use up
    // slots that other assets need. The key is the full folder path, so equal ids in different
    // media folders do not block each other.
    AssetTurn turn(folder.string());
    // Another caller may have made the files during the wait; without this second look they would
    // be decoded again.
    if (!fill_known()) return {};
    std::uint32_t largest = 0;
    for (const Wanted& w : wanted) {
        if (!w.found) largest = std::max(largest, w.side);
    }
    Pixels decoded;
    {
        // The slot and the source bytes live just in this block: both are given back before
        // shrinking, encoding and writing begin.
        DecodeSlot slot;
        const std::string bytes = TRY(read_source(source_fd, opened));
        decoded = TRY(decode_picture(extension, bytes, largest));
    }
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return fail(std::string(picture_error::kUnreadable) + "：" + ec.message());
    // Largest first, each made from the one before: every pass reads fewer pixels.
    std::vector<Wanted*> missing;
    for (Wanted& w : wanted) {
        if (!w.found) missing.push_back(&w);
    }
    std::sort(missing.begin(), missing.end(), [](const Wanted* a, const Wanted* b) { return a->side > b->side; });
    for (Wanted* w : missing) {
        // `decoded` is replaced at each step, which is why the descending order is required: after
        // shrinking to 256 there would be too few pixels left for 1024.
        decoded = shrink_to_long_side(decoded, w->side);
        const std::string stem = version_stem(w->side, key);
        w->found = TRY(write_version(folder, stem, decoded));
        // Runs after the new file is in place, and touches this side alone.
        remove_stale(folder, w->side, stem);
    }
    return {};
}

}  // namespace

// Compares whole text against the decimal form, so "0256", "+256" and an empty string give
// nothing.
std::optional<std::uint32_t> parse_version_side(std::string_view text) {
    for (std::uint32_t side : kPictureVersionSides) {
        if (text == std::to_string(side)) return side;
    }
    return std::nullopt;
}

Result<VersionFile> picture_version(const fs::path& media_folder, std::string_view asset_id, int source_fd,
                                    std::uint32_t side) {
    Wanted wanted[] = {{side, std::nullopt}};
    TRY(ensure_versions(media_folder, asset_id, source_fd, wanted));
    // ensure_versions returns success only with every wanted side filled, so the optional holds a
    // value here.
    return std::move(*wanted[0].found);
}

Result<void> make_picture_versions(const fs::path& media_folder, std::string_view asset_id) {
    if (!is_plain_name(asset_id) || !has_picture_decoder(extension_of(asset_id))) return {};
    const fs::path source = media_folder / std::string(asset_id);
    UniqueFd fd(::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) return fail(std::string(picture_error::kUnreadable) + "：" + os_error_text(errno));
    std::vector<Wanted> wanted;
    for (std::uint32_t side : kPictureVersionSides) wanted.push_back({side, std::nullopt});
    return ensure_versions(media_folder, asset_id, fd.get(), wanted);
}

void remove_picture_versions(const fs::path& media_folder, std::string_view asset_id) {
    // The check guards the recursive delete: an empty id would name the folder of all versions,
    // and ".." the media folder itself.
    if (!is_plain_name(asset_id)) return;
    std::error_code ec;
    fs::remove_all(asset_versions_folder(media_folder, asset_id), ec);
}

void prune_picture_versions(const fs::path& media_folder) {
    std::error_code ec;
    const fs::path root = media_folder / kVersionsFolderName;
    // If the versions folder does not exist, the constructor sets ec and the loop body does not
    // run.
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        struct stat info {};
        if (!is_plain_name(name) || ::lstat((media_folder / name).c_str(), &info) != 0) {
            // A separate error code, so a failed delete does not end the walk over the other
            // entries.
            std::error_code ignored;
            fs::remove_all(it->path(), ignored);
        }
    }
}

PictureVersionQueue::PictureVersionQueue(std::size_t workers) {
    for (std::size_t i = 0; i < workers; ++i) {
        workers_.emplace_back([this](std::stop_token stop) { work(stop); });
    }
}

PictureVersionQueue::~PictureVersionQueue() {
    // Each worker is asked to stop before the first join, so they wind down together. clear()
    // destroys the threads, which joins them while the mutex, condition and queue still exist.
    for (auto& worker : workers_) worker.request_stop();
    changed_.notify_all();
    workers_.clear();
}

void PictureVersionQueue::add(const fs::path& media_folder, std::string asset_id) {
    {
        std::lock_guard lock(mutex_);
        queue_.emplace_back(media_folder, std::move(asset_id));
    }
    // Workers and wait_idle share this condition, so waking a single thread might reach one that
    // has no use for the new entry.
    changed_.notify_all();
}

void PictureVersionQueue::wait_idle() {
    std::unique_lock lock(mutex_);
    // Both parts are needed: the queue is already empty while the last picture is still being
    // made.
    changed_.wait(lock, [&] { return queue_.empty() && running_ == 0; });
}

void PictureVersionQueue::work(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    while (changed_.wait(lock, stop, [&] { return !queue_.empty(); })) {
        auto [folder, id] = std::move(queue_.front());
        queue_.pop_front();
        // Counted under the same lock as the pop, so wait_idle cannot see an empty queue and zero
        // running between the two.
        ++running_;
        // insert reports true just for the first worker to meet this folder, so one worker prunes
        // it, once in the queue's lifetime.
        const bool first_visit = pruned_.insert(folder).second;
        // The lock is released for the slow work, so add() and the other workers can go on
        // meanwhile.
        lock.unlock();
        if (first_visit) prune_picture_versions(folder);
        // A picture that cannot be decoded keeps no version; the board then
        // shows its file.
        (void)make_picture_versions(folder, id);
        lock.lock();
        --running_;
        changed_.notify_all();
    }
}

}  // namespace pw
