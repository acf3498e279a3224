/*
 * Replaces a file as a whole: the new content goes to a temporary file in the target's folder, is
 * flushed and closed, and is then renamed over the target, after which the folder is flushed. A
 * failure up to the rename leaves the target as it was and tries to remove the temporary.
 * replace_file_atomically wraps replace_file_streamed for content already in memory. Faults set in
 * the options can make a chosen step fail. Separate helpers classify a path, create private
 * folders and read a file up to a size limit.
 */
#include "core/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <utility>

#include "core/os_error.h"
#include "core/unique_fd.h"

namespace pw {
namespace {

Error step_error(std::string_view step, int error_number) {
    return Error{std::string(step) + ": " + os_error_text(error_number)};
}

int injected(const ReplaceOptions& options, ReplaceStep step) { return injected_fault(options.fault, step); }

std::string random_name_part(RandomSource& random) {
    static constexpr std::string_view kAlphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string part;
    while (part.size() < 6) {
        std::array<std::uint8_t, 8> bytes{};
        random.fill(bytes);
        // Byte 65, for example, gives 65 % 62 = 3, the letter D. Dropped bytes can leave a round
        // short of six characters, hence the outer loop.
        for (std::uint8_t b : bytes) {
            // 248 = 4 * 62: dropping the rest keeps every character equally likely.
            if (b < 248 && part.size() < 6) part.push_back(kAlphabet[b % kAlphabet.size()]);
        }
    }
    return part;
}

// The open descriptor and the name belong together; removing the file is left to whoever holds
// this.
struct Temporary {
    UniqueFd fd;
    std::filesystem::path path;
};

// Answers the errno of a failed creation in `failed`.
std::optional<Temporary> create_temporary(const std::filesystem::path& folder, const ReplaceOptions& options,
                                          int& failed) {
    if ((failed = injected(options, ReplaceStep::Create)) != 0) return std::nullopt;
    // A fixed name gets one try: if it is taken, the caller sees EEXIST at once.
    if (!options.temporary_name.empty()) {
        auto path = folder / options.temporary_name;
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                              static_cast<mode_t>(options.mode));
        if (fd >= 0) return Temporary{UniqueFd(fd), std::move(path)};
        failed = errno;
        return std::nullopt;
    }
    constexpr int kAttempts = 100;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        auto path = folder / (".tmp" + random_name_part(*options.random));
        // O_EXCL refuses a name that already exists, even as a link, so no other file is ever
        // opened and overwritten. The mode is still narrowed by the process's umask.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                              static_cast<mode_t>(options.mode));
        if (fd >= 0) return Temporary{UniqueFd(fd), std::move(path)};
        // Only a taken name is worth another random one; an error such as a full disk or a missing
        // folder would just repeat.
        if (errno != EEXIST) {
            failed = errno;
            return std::nullopt;
        }
    }
    failed = EEXIST;
    return std::nullopt;
}

int write_step(const ReplaceOptions& options, int fd, std::string_view bytes) {
    return write_all_or_fault(options.fault, fd, bytes);
}

// The rename changes the folder's entries, which flushing the file itself does not make durable.
int sync_folder(const std::filesystem::path& folder) {
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) return errno;
    return ::fsync(fd.get()) == 0 ? 0 : errno;
}

}  // namespace

// `bytes` must equal the source's content from from_offset on, because whatever the kernel does
// not copy is written from it.
int copy_range_or_fault(const FileFault& fault, int from, std::uint64_t from_offset, int fd,
                        std::string_view bytes) {
    if (const int e = injected_fault(fault, ReplaceStep::Write)) {
        // Leaves half of the content behind, as an interrupted write would, and answers the
        // injected error whatever this write returns.
        write_all(fd, bytes.substr(0, bytes.size() / 2));
        return e;
    }
    auto offset = static_cast<loff_t>(from_offset);
    std::size_t done = 0;
    while (done < bytes.size()) {
        // The call advances the local offset and not the source's own position. The null offset
        // makes it write at fd's position and move it, so the fallback continues exactly where the
        // copy stopped.
        const ssize_t copied = ::copy_file_range(from, &offset, fd, nullptr, bytes.size() - done, 0);
        if (copied > 0) {
            done += static_cast<std::size_t>(copied);
            continue;
        }
        if (copied < 0 && errno == EINTR) continue;
        // No file-to-file copy here (EXDEV, EOPNOTSUPP, ENOSYS, EINVAL...),
        // or the source ended early: the rest from memory.
        break;
    }
    // If 4096 of 10000 bytes were copied, the last 5904 come from memory; after a full copy the
    // rest is empty.
    return write_all(fd, bytes.substr(done));
}

int write_all_or_fault(const FileFault& fault, int fd, std::string_view bytes) {
    if (const int e = injected_fault(fault, ReplaceStep::Write)) {
        write_all(fd, bytes.substr(0, bytes.size() / 2));
        return e;
    }
    return write_all(fd, bytes);
}

Result<PathKind> path_kind(const std::filesystem::path& path) {
    struct stat st {};
    // lstat does not follow a final link, so a link to a folder is reported as Link, not Folder.
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return PathKind::Missing;
        return fail(os_error_text(errno));
    }
    if (S_ISLNK(st.st_mode)) return PathKind::Link;
    if (S_ISDIR(st.st_mode)) return PathKind::Folder;
    if (S_ISREG(st.st_mode)) return PathKind::File;
    return PathKind::Other;
}

Result<void> create_private_folders(const std::filesystem::path& folder) {
    std::filesystem::path partial;
    for (const auto& part : folder) {
        partial /= part;
        // For "/a/b" the parts are "/", "a" and "b": the root is skipped, then "/a" and "/a/b" are
        // created in turn. Mode 0700 applies to folders made here; existing ones keep theirs.
        if (part == partial.root_path()) continue;
        if (::mkdir(partial.c_str(), 0700) == 0) continue;
        const int error_number = errno;
        if (error_number != EEXIST) return fail(os_error_text(error_number));
        // EEXIST also covers files and links, so the kind is checked; a link is refused even when
        // it leads to a folder.
        const PathKind kind = TRY(path_kind(partial));
        if (kind != PathKind::Folder) return fail(partial.string() + " is not a folder");
    }
    return {};
}

std::optional<ReplaceFailure> replace_file_streamed(const std::filesystem::path& target, const FillFile& fill,
                                                    const ReplaceOptions& options) {
    std::filesystem::path folder = target.parent_path();
    // A bare file name has no parent part, and its folder is the current one.
    if (folder.empty()) folder = ".";
    int e = 0;
    auto created = create_temporary(folder, options, e);
    if (!created) return ReplaceFailure{"create temporary file", e};
    UniqueFd fd = std::move(created->fd);
    const std::filesystem::path& temporary = created->path;

    // The error number is taken by value before the clean-up, so a failing unlink cannot replace
    // the cause that is reported.
    auto abandon = [&](std::string_view step, int error_number) {
        fd = UniqueFd();
        ::unlink(temporary.c_str());
        return ReplaceFailure{step, error_number};
    };

    if ((e = fill(fd.get())) != 0) return abandon("write", e);
    e = injected(options, ReplaceStep::Flush);
    // Must come before the rename; otherwise a crash could leave the target's name on a file whose
    // content never reached the disk.
    if (e == 0 && ::fsync(fd.get()) != 0) e = errno;
    if (e != 0) return abandon("flush", e);
    // Some file systems report a failed write only on close, so this is checked while the old
    // target is still in place.
    if (const int closed = fd.close_now()) return abandon("close", closed);

    e = injected(options, ReplaceStep::Rename);
    if (e == 0 && ::rename(temporary.c_str(), target.c_str()) != 0) e = errno;
    if (e != 0) return abandon("rename", e);

    e = injected(options, ReplaceStep::SyncFolder);
    if (e == 0) e = sync_folder(folder);
    // No abandon here: the temporary's name is gone and the target already has the new content, so
    // this failure means only that its durability is unconfirmed.
    if (e != 0) return ReplaceFailure{"flush folder", e};
    return std::nullopt;
}

Result<void> replace_file_atomically(const std::filesystem::path& target, std::string_view bytes,
                                     const ReplaceOptions& options) {
    const auto failure = replace_file_streamed(
        target, [&](int fd) { return write_step(options, fd, bytes); }, options);
    if (failure) return fail(step_error(failure->step, failure->error_number));
    return {};
}

Result<std::string> read_small_file(const std::filesystem::path& path, std::size_t max_bytes) {
    // O_NONBLOCK keeps a FIFO planted in place of the file from hanging open().
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (fd.get() < 0) return fail(step_error("open", errno));
    struct stat st {};
    // Checks the opened descriptor rather than the path, so the file examined is the one that is
    // read.
    if (::fstat(fd.get(), &st) != 0) return fail(step_error("stat", errno));
    if (!S_ISREG(st.st_mode)) return fail("open: not a regular file");

    // The buffer starts at the size the file reports and grows only if it
    // grows while being read (or reports none, as some kernel files do): a
    // generous limit must not cost its full size on every read.
    const std::size_t limit = max_bytes + 1;
    const auto reported = static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 0);
    std::string bytes;
    // One byte more than reported: a 100-byte file gets 101, the first read can take 100, and the
    // next finds the end without growing the buffer.
    bytes.resize(std::min(limit, reported + 1));
    std::size_t got = 0;
    while (got < limit) {
        // Since `got` is below the limit, the new size always exceeds it; a read of zero bytes
        // would look like the end of the file.
        if (got == bytes.size()) bytes.resize(std::min(limit, std::max<std::size_t>(4096, bytes.size() * 2)));
        const ssize_t n = ::read(fd.get(), bytes.data() + got, bytes.size() - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(step_error("read", errno));
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    // The limit is one byte above max_bytes, so a file of exactly max_bytes passes and a longer
    // one is noticed without reading it all.
    if (got > max_bytes) return fail("read: file larger than " + std::to_string(max_bytes) + " bytes");
    bytes.resize(got);
    return bytes;
}

}  // namespace pw
