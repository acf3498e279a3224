#include "assets/media_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <utility>

#include "assets/picture_probe.h"
#include "core/utf8.h"
#include "core/json.h"
#include "core/os_error.h"
#include "core/unique_fd.h"

namespace pw {
namespace {

namespace fs = std::filesystem;
namespace msg = media_message;

int injected(const MediaIo& io, MediaStep step) { return io.fault ? io.fault(step) : 0; }

std::string with_error(std::string_view prefix, int error_number) {
    return std::string(prefix) + os_error_text(error_number);
}

// "<prefix><name>：<system text>", the form of the batch's per-file failures.
std::string naming(std::string_view prefix, std::string_view name, int error_number) {
    return std::string(prefix) + std::string(name) + std::string(msg::kSourceSeparator) + os_error_text(error_number);
}

std::string unsupported(std::string_view name) { return std::string(msg::kUnsupported) + std::string(name); }

int sync_folder(const fs::path& folder) {
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) return errno;
    return ::fsync(fd.get()) == 0 ? 0 : errno;
}

int fsync_step(const MediaIo& io, int fd) {
    if (const int fault = injected(io, MediaStep::Flush)) return fault;
    return ::fsync(fd) == 0 ? 0 : errno;
}

int sync_folder_step(const MediaIo& io, const fs::path& folder) {
    if (const int fault = injected(io, MediaStep::SyncFolder)) return fault;
    return sync_folder(folder);
}

// Where a copy stopped before its end: the chosen file (read error) or the
// target (copy error).
enum class CopySide { Source, Target };
struct CopyFailure {
    CopySide side;
    int error_number;
};

// A chosen file that no longer matches what was checked has no system error
// of its own; it reads as an I/O failure.
constexpr int kSourceChanged = EIO;

std::optional<CopyFailure> copy_by_reading(int from, int to, std::uint64_t size) {
    std::vector<char> buffer(1 << 20);
    while (size > 0) {
        const ssize_t got = ::read(from, buffer.data(), std::min<std::uint64_t>(buffer.size(), size));
        if (got < 0) {
            if (errno == EINTR) continue;
            return CopyFailure{CopySide::Source, errno};
        }
        if (got == 0) return CopyFailure{CopySide::Source, kSourceChanged};
        if (const int e = write_all(to, {buffer.data(), static_cast<std::size_t>(got)})) {
            return CopyFailure{CopySide::Target, e};
        }
        size -= static_cast<std::uint64_t>(got);
    }
    return std::nullopt;
}

// Exactly size bytes, in the kernel where the file systems allow it (no
// buffer of the file's size, and a reflink where the file system offers
// one). A file that ends early has shrunk since its check.
std::optional<CopyFailure> copy_exactly(int from, int to, std::uint64_t size) {
    bool first = true;
    while (size > 0) {
        const std::size_t chunk = std::min<std::uint64_t>(size, 1ULL << 30);
        const ssize_t done = ::copy_file_range(from, nullptr, to, nullptr, chunk, 0);
        if (done < 0) {
            if (errno == EINTR) continue;
            const bool unsupported_here =
                errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP || errno == EPERM;
            if (first && unsupported_here) return copy_by_reading(from, to, size);
            // The kernel's copy does not say which side failed; it stays the
            // copy's failure.
            return CopyFailure{CopySide::Target, errno};
        }
        if (done == 0) return CopyFailure{CopySide::Source, kSourceChanged};
        first = false;
        size -= static_cast<std::uint64_t>(done);
    }
    return std::nullopt;
}

// A chosen file opened once and checked through that open handle.
struct CheckedSource {
    const std::string* path;
    std::string name;
    std::string_view stored_extension;
    UniqueFd file;
    struct stat checked {};
};

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

bool same_contents_stamp(const struct stat& a, const struct stat& b) {
    return same_file(a, b) && a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
           a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

Result<CheckedSource> check_source(const std::string& path) {
    std::string name = TRY(check_file_name(path));
    auto type = media_type_for_extension(name);
    if (!type) return fail(unsupported(name));
    auto not_a_file = [&] { return fail(std::string(msg::kNotAFile) + name); };
    auto cannot_read = [&](int error_number) { return fail(naming(msg::kCannotReadSource, name, error_number)); };

    // Looked at before opening, so that a device or a pipe is never opened.
    struct stat entry {};
    if (::lstat(path.c_str(), &entry) != 0) return cannot_read(errno);
    if (!S_ISREG(entry.st_mode)) return not_a_file();
    // Non-blocking: should the entry become a pipe meanwhile, opening it
    // must not wait for a writer. Regular files ignore the flag.
    UniqueFd file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!file.valid()) return errno == ELOOP ? not_a_file() : cannot_read(errno);
    struct stat opened {};
    if (::fstat(file.get(), &opened) != 0) return cannot_read(errno);
    if (!S_ISREG(opened.st_mode)) return not_a_file();
    TRY(check_media_size(static_cast<std::uint64_t>(opened.st_size)));
    return CheckedSource{&path, std::move(name), type->stored_extension, std::move(file), opened};
}

// After the copy: the open file is still as checked and its path still
// names it. Anything else is a file the user did not choose in this form.
bool unchanged_since_check(const CheckedSource& source) {
    char extra;
    ssize_t more;
    do {
        more = ::read(source.file.get(), &extra, 1);
    } while (more < 0 && errno == EINTR);
    if (more != 0) return false;
    struct stat now {};
    if (::fstat(source.file.get(), &now) != 0 || !same_contents_stamp(source.checked, now)) return false;
    struct stat entry {};
    return ::lstat(source.path->c_str(), &entry) == 0 && S_ISREG(entry.st_mode) && same_file(source.checked, entry);
}

// The targets of one batch; unless kept, every one is removed again.
class BatchTargets {
public:
    BatchTargets() = default;
    BatchTargets(const BatchTargets&) = delete;
    BatchTargets& operator=(const BatchTargets&) = delete;
    ~BatchTargets() {
        if (kept_) return;
        for (const fs::path& target : targets_) ::unlink(target.c_str());
    }
    void add(fs::path target) { targets_.push_back(std::move(target)); }
    void keep() { kept_ = true; }

private:
    std::vector<fs::path> targets_;
    bool kept_ = false;
};

// A copied file whose bytes are on their way to the disk but not yet known
// to be there.
struct CopiedTarget {
    ImportedAsset asset;
    UniqueFd file;
};

// Asks the kernel to start writing the copy out now, without waiting: the
// batch's files then go to the disk side by side while later ones are still
// being copied, and the fsync of each that follows mostly finds its work done.
void start_writeback(int fd) { ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE); }

Result<CopiedTarget> copy_source(CheckedSource& source, const fs::path& folder, const MediaIo& io,
                                 BatchTargets& targets) {
    std::string id = new_asset_id(*io.random, source.stored_extension);
    const fs::path target = folder / id;
    const auto size = static_cast<std::uint64_t>(source.checked.st_size);
    auto copy_failure = [&](int error_number) { return fail(naming(msg::kCannotCopy, source.name, error_number)); };
    auto read_failure = [&](int error_number) {
        return fail(naming(msg::kCannotReadSource, source.name, error_number));
    };

    int e = injected(io, MediaStep::Create);
    UniqueFd to;
    if (e == 0) {
        // Exclusive: a fresh id never exists, and a file that somehow does is
        // not this batch's to remove.
        to = UniqueFd(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644));
        if (!to.valid()) e = errno;
    }
    if (e != 0) return copy_failure(e);
    targets.add(target);

    if (const int fault = injected(io, MediaStep::Copy)) {
        copy_exactly(source.file.get(), to.get(), size / 2);
        return copy_failure(fault);
    }
    if (const auto failed = copy_exactly(source.file.get(), to.get(), size)) {
        if (failed->side == CopySide::Source) return read_failure(failed->error_number);
        return copy_failure(failed->error_number);
    }
    if (!unchanged_since_check(source)) return read_failure(kSourceChanged);
    // Done with the chosen file: the batch keeps one descriptor per copy, not two.
    source.file = UniqueFd();
    start_writeback(to.get());
    return CopiedTarget{TRY(build_imported_asset(std::move(id), source.name, target)), std::move(to)};
}

// Every copy of the batch on the disk, then its folder entry: only then may
// the batch answer.
Result<void> flush_batch(std::vector<CopiedTarget>& copies, const fs::path& folder, const MediaIo& io) {
    for (CopiedTarget& copy : copies) {
        int e = fsync_step(io, copy.file.get());
        if (e == 0) e = copy.file.close_now();
        if (e != 0) return fail(with_error(msg::kCannotWrite, e));
    }
    if (const int synced = sync_folder_step(io, folder)) return fail(with_error(msg::kCannotWrite, synced));
    return {};
}

void append_asset(std::string& out, const ImportedAsset& asset) {
    out += "{\"id\":" + to_json_text(asset.id) + ",\"name\":" + to_json_text(asset.name) +
           ",\"mime\":" + to_json_text(asset.mime) + ",\"size\":" + std::to_string(asset.size);
    if (asset.width) out += ",\"width\":" + std::to_string(*asset.width);
    if (asset.height) out += ",\"height\":" + std::to_string(*asset.height);
    out += '}';
}

}  // namespace

std::string write_imported_asset(const ImportedAsset& asset) {
    std::string out;
    append_asset(out, asset);
    return out;
}

std::string write_imported_assets(std::span<const ImportedAsset> assets) {
    std::string out = "[";
    for (const ImportedAsset& asset : assets) {
        if (out.size() > 1) out += ',';
        append_asset(out, asset);
    }
    out += ']';
    return out;
}

std::string new_asset_id(RandomSource& random, std::string_view stored_extension) {
    return random_uuid_v4(random) + "." + std::string(stored_extension);
}

Result<std::string> check_file_name(std::string_view path) {
    std::string_view rest = path;
    for (;;) {
        while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
        const auto slash = rest.rfind('/');
        const std::string_view last = slash == std::string_view::npos ? rest : rest.substr(slash + 1);
        if (last == "." && slash != std::string_view::npos) {
            rest = rest.substr(0, slash);
            continue;
        }
        if (last.empty() || last == "." || last == ".." || !is_valid_utf8(last)) {
            return fail(std::string(media_message::kInvalidName));
        }
        if (last.size() > kMaxMediaNameBytes) return fail(std::string(media_message::kNameTooLong));
        return std::string(last);
    }
}

Result<void> check_media_size(std::uint64_t size) {
    if (size == 0) return fail(std::string(media_message::kEmptyFile));
    if (size > kMaxMediaBytes) return fail(std::string(media_message::kFileTooLarge));
    return {};
}

Result<ImportedAsset> build_imported_asset(std::string id, std::string name, const fs::path& stored) {
    auto type = media_type_for_extension(name);
    if (!type) return fail(unsupported(name));
    ImportedAsset asset{std::move(id), std::move(name), std::string(type->mime), 0, std::nullopt, std::nullopt};
    if (type->mime.starts_with("image/")) {
        if (auto stored_type = media_type_for_extension(stored.filename().string())) {
            if (auto size = probe_picture_file(stored_type->stored_extension, stored)) {
                asset.width = size->width;
                asset.height = size->height;
            }
        }
    }
    struct stat st {};
    if (::stat(stored.c_str(), &st) != 0) return fail(with_error(msg::kCannotReadAsset, errno));
    asset.size = static_cast<std::uint64_t>(st.st_size);
    return asset;
}

Result<ImportedAsset> store_media_bytes(const fs::path& media_folder, std::string_view name, std::string_view bytes,
                                        const MediaIo& io) {
    if (bytes.size() > kMaxPastedMediaBytes) return fail(std::string(msg::kPastedTooLarge));
    TRY(check_media_size(bytes.size()));
    std::string file_name = TRY(check_file_name(name));
    auto type = media_type_for_extension(file_name);
    if (!type) return fail(unsupported(file_name));

    std::string id = new_asset_id(*io.random, type->stored_extension);
    const fs::path target = media_folder / id;
    const fs::path pending = media_folder / (random_uuid_v4(*io.random) + ".pending");
    auto abandon = [&](std::string_view prefix, int error_number) {
        ::unlink(pending.c_str());
        return fail(with_error(prefix, error_number));
    };

    int e = injected(io, MediaStep::Create);
    UniqueFd fd;
    if (e == 0) {
        fd = UniqueFd(::open(pending.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644));
        if (!fd.valid()) e = errno;
    }
    if (e != 0) return abandon(msg::kCannotCreate, e);

    if (const int fault = injected(io, MediaStep::Write)) {
        write_all(fd.get(), bytes.substr(0, bytes.size() / 2));
        e = fault;
    } else {
        e = write_all(fd.get(), bytes);
    }
    if (e == 0) e = fsync_step(io, fd.get());
    if (e == 0) e = fd.close_now();
    if (e != 0) return abandon(msg::kCannotSave, e);

    e = injected(io, MediaStep::Rename);
    if (e == 0 && ::rename(pending.c_str(), target.c_str()) != 0) e = errno;
    if (e != 0) return abandon(msg::kCannotFinish, e);
    // Until the folder is flushed the new name may not survive a crash; an
    // answer without a durable file would leave the canvas pointing nowhere.
    if (const int synced = sync_folder_step(io, media_folder)) {
        ::unlink(target.c_str());
        return fail(with_error(msg::kCannotFinish, synced));
    }
    return build_imported_asset(std::move(id), std::move(file_name), target);
}

Result<std::vector<ImportedAsset>> import_media_files(std::span<const std::string> paths, const fs::path& media_folder,
                                                      const MediaIo& io) {
    if (paths.empty() || paths.size() > kMaxImportBatch) return fail(std::string(msg::kBatchSize));
    std::vector<CheckedSource> sources;
    sources.reserve(paths.size());
    for (const std::string& path : paths) sources.push_back(TRY(check_source(path)));
    if (io.sources_checked) io.sources_checked();

    BatchTargets targets;
    std::vector<CopiedTarget> copies;
    copies.reserve(sources.size());
    for (CheckedSource& source : sources) copies.push_back(TRY(copy_source(source, media_folder, io, targets)));
    TRY(flush_batch(copies, media_folder, io));
    targets.keep();
    std::vector<ImportedAsset> assets;
    assets.reserve(copies.size());
    for (CopiedTarget& copy : copies) assets.push_back(std::move(copy.asset));
    return assets;
}

Result<ClipboardImport> import_clipboard_media_files(std::span<const std::string> paths, const fs::path& media_folder,
                                                     const MediaIo& io) {
    if (paths.empty() || paths.size() > kMaxImportBatch) return fail(std::string(msg::kBatchSize));
    std::optional<std::string> first_failure;
    auto skip = [&](const Error& error) {
        if (!first_failure) first_failure = error.text;
    };
    // Each copy's writeback starts as it ends; the flushes wait for them together afterwards.
    std::vector<CopiedTarget> copies;
    for (const std::string& path : paths) {
        BatchTargets target;
        auto copied = [&]() -> Result<CopiedTarget> {
            CheckedSource source = TRY(check_source(path));
            return copy_source(source, media_folder, io, target);
        }();
        if (!copied) {
            skip(copied.error());
            continue;
        }
        target.keep();
        copies.push_back(std::move(*copied));
    }
    BatchTargets kept;
    ClipboardImport result;
    for (CopiedTarget& copy : copies) {
        const fs::path stored = media_folder / copy.asset.id;
        int e = fsync_step(io, copy.file.get());
        if (e == 0) e = copy.file.close_now();
        if (e != 0) {
            ::unlink(stored.c_str());
            skip(Error{with_error(msg::kCannotWrite, e)});
            continue;
        }
        kept.add(stored);
        result.assets.push_back(std::move(copy.asset));
    }
    if (result.assets.empty()) return fail(std::move(*first_failure));
    if (const int synced = sync_folder_step(io, media_folder)) return fail(with_error(msg::kCannotWrite, synced));
    kept.keep();
    result.skipped = paths.size() - result.assets.size();
    return result;
}

}  // namespace pw
