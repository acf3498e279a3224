/*
 * Turns a release tarball or an already unpacked folder into the current version. Both ways in
 * fill a "release" folder inside fresh staging and hand it to `install_release_folder`, which
 * checks it, adds hint and marker, flushes it, renames it into the versions folder and only then
 * switches current. A failure before the rename therefore touches staging alone, and one while
 * switching takes the new folder out again. The callers remove staging whatever the outcome.
 */
#include "desktop/updates/package_install.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <system_error>
#include <thread>


namespace pw {
namespace {

namespace fs = std::filesystem;

// Each must be a regular file at the top of the release; a folder or a link of that name does not
// count.
constexpr std::string_view kRequiredFiles[] = {"plumweft", "plumweft-app"};

// Freeing also closes an archive that is still open, so the early returns in `unpack_here` need no
// close of their own.
struct ReadFree {
    void operator()(archive* a) const { archive_read_free(a); }
};
// The result of the implied close is lost here, which is why `unpack_here` closes the writer
// itself on success.
struct WriteFree {
    void operator()(archive* a) const { archive_write_free(a); }
};
using ArchiveReader = std::unique_ptr<archive, ReadFree>;
using ArchiveWriter = std::unique_ptr<archive, WriteFree>;

Result<void> refuse(std::string_view why) { return fail("install: " + std::string(why)); }

// Takes the code as an argument so that callers can save errno before a `close` overwrites it.
std::string errno_text(int code) { return std::error_code(code, std::generic_category()).message(); }

// Relative, no "..", no empty or "." component inside; a leading "./" and a
// folder's trailing "/" are taken off first. Empty for the archive's root.
Result<std::string> entry_name(const char* raw) {
    // libarchive answers null also for a name it cannot convert to the current locale.
    if (raw == nullptr) return fail("install: entry without a name");
    std::string_view name(raw);
    while (name.starts_with("./")) name.remove_prefix(2);
    while (name.ends_with('/')) name.remove_suffix(1);
    // The root arrives in two shapes: "./" has been stripped to nothing by now, while a bare "."
    // matched neither loop.
    if (name == "." || name.empty()) return std::string();
    if (name.starts_with('/')) return fail("install: absolute path in the package");
    size_t start = 0;
    // Walks the components. For "share/notes.txt" the first round ends at 5 and the second at 15,
    // which sets start to 16 and stops the loop. A doubled slash shows up as an empty part.
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string_view::npos) end = name.size();
        const std::string_view part = name.substr(start, end - start);
        if (part.empty() || part == ".") return fail("install: malformed path in the package");
        if (part == "..") return fail("install: path leaves the package");
        start = end + 1;
    }
    if (name.find('\0') != std::string_view::npos) return fail("install: malformed path in the package");
    return std::string(name);
}

// Runs before the header goes to the disk writer, so a refused entry creates nothing.
Result<void> check_entry(archive_entry* entry) {
    const mode_t type = archive_entry_filetype(entry);
    // A hard link is marked by its link name and has no file type of its own, so the type tests
    // below could miss it.
    if (archive_entry_hardlink(entry) != nullptr) return refuse("hard link in the package");
    if (type == AE_IFLNK) return refuse("symbolic link in the package");
    if (type != AE_IFREG && type != AE_IFDIR) return refuse("special file in the package");
    // Refused outright, although the mask in `unpack_here` would drop these bits; the sticky bit
    // is merely masked off.
    if ((archive_entry_mode(entry) & (S_ISUID | S_ISGID)) != 0) return refuse("setuid or setgid file in the package");
    // `copy_data` adds up block sizes and not offsets, so holes in a file would go uncounted.
    if (archive_entry_sparse_count(entry) > 0) return refuse("sparse file in the package");
    return {};
}

// `declared` is the size already charged against the byte limit, so the data must not outgrow it.
Result<void> copy_data(archive* reader, archive* writer, std::int64_t declared) {
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    std::int64_t written = 0;
    while (true) {
        const int r = archive_read_data_block(reader, &block, &size, &offset);
        if (r == ARCHIVE_EOF) break;
        if (r != ARCHIVE_OK) return fail("install: " + std::string(archive_error_string(reader) ? archive_error_string(reader) : "unreadable package"));
        // Counted before writing: with 10 declared and blocks of 8 and 4, the second makes 12 and
        // is refused unwritten.
        written += static_cast<std::int64_t>(size);
        if (written > declared) return refuse("entry longer than declared");
        if (archive_write_data_block(writer, block, size, offset) != ARCHIVE_OK) {
            return fail("install: " + std::string(archive_error_string(writer) ? archive_error_string(writer) : "write failed"));
        }
    }
    return {};
}

// Runs in a thread of its own whose working folder is private to it
// (unshare), so names stay relative and the secure flags judge them; the
// process's own working folder never moves.
Result<void> unpack_here(const fs::path& tarball, UnpackLimits limits) {
    ArchiveReader reader(archive_read_new());
    ArchiveWriter writer(archive_write_disk_new());
    if (!reader || !writer) return refuse("out of memory");
    // With only xz and tar enabled, an archive of another kind, such as a zip, is refused as
    // unreadable.
    archive_read_support_filter_xz(reader.get());
    archive_read_support_format_tar(reader.get());
    // The SECURE flags repeat on disk what `entry_name` and `check_entry` demand of the header.
    // PERM applies the modes as given, regardless of the umask, and NO_OVERWRITE keeps a later
    // entry from replacing a file that an earlier one wrote.
    archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                     ARCHIVE_EXTRACT_SECURE_NOABSOLUTEPATHS | ARCHIVE_EXTRACT_PERM |
                                                     ARCHIVE_EXTRACT_NO_OVERWRITE);
    if (archive_read_open_filename(reader.get(), tarball.c_str(), 65536) != ARCHIVE_OK) {
        return refuse("the package cannot be opened");
    }
    std::uint64_t entries = 0, bytes = 0;
    while (true) {
        archive_entry* entry = nullptr;
        const int r = archive_read_next_header(reader.get(), &entry);
        if (r == ARCHIVE_EOF) break;
        if (r != ARCHIVE_OK) return refuse("the package is damaged");
        // Counts every header, the root's and folders' included, so with a limit of 10000 the
        // 10001st is refused.
        if (++entries > limits.entries) return refuse("too many entries in the package");
        TRY(check_entry(entry));
        const std::string name = TRY(entry_name(archive_entry_pathname(entry)));
        // The root is the folder we stand in; it exists already and keeps its own mode.
        if (name.empty()) continue;
        // An entry without a size counts as 0, and `copy_data` then refuses any data it brings.
        const std::int64_t size = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : 0;
        // `bytes` never passes the limit, so the subtraction cannot wrap, whereas a sum with a
        // huge size could. With a limit of 20 and 15 used, a size of 6 exceeds the 5 left.
        if (size < 0 || static_cast<std::uint64_t>(size) > limits.bytes - bytes) return refuse("the package is too large");
        bytes += static_cast<std::uint64_t>(size);
        // The writer gets the cleaned name, so what was checked is what is created.
        archive_entry_set_pathname(entry, name.c_str());
        // Takes write access from group and others: 0777 becomes 0755 and 0664 becomes 0644.
        archive_entry_set_perm(entry, archive_entry_perm(entry) & 0755);
        archive_entry_set_uid(entry, ::getuid());
        archive_entry_set_gid(entry, ::getgid());
        if (archive_write_header(writer.get(), entry) != ARCHIVE_OK) {
            const char* why = archive_error_string(writer.get());
            return fail("install: " + std::string(why ? why : "entry refused"));
        }
        if (archive_entry_filetype(entry) == AE_IFREG) TRY(copy_data(reader.get(), writer.get(), size));
        if (archive_write_finish_entry(writer.get()) != ARCHIVE_OK) return refuse("an entry could not be written");
    }
    // Folder modes may be applied as late as this close, so its result belongs to the unpack.
    if (archive_write_close(writer.get()) != ARCHIVE_OK) return refuse("the package could not be written");
    return {};
}

// One flush of the file system that holds the folder (as `sync -f` does):
// every file of the unpacked release is on disk before it is renamed into
// place, at the cost of one call rather than one per file.
Result<void> sync_tree(const fs::path& root) {
    const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return fail("install: " + errno_text(errno));
    const bool synced = ::syncfs(fd) == 0;
    // `close` may change errno, so the reason is kept first.
    const int saved = errno;
    ::close(fd);
    if (!synced) return fail("install: " + errno_text(saved));
    return {};
}

// Nothing for a file that is missing, unreadable or over 4096 bytes. When `file_size` fails it
// answers the largest possible value, which the same bound rejects.
std::optional<std::string> read_small_file(const fs::path& path) {
    std::error_code error;
    if (!fs::is_regular_file(path, error) || fs::file_size(path, error) > 4096 || error) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// O_EXCL makes an existing name an error, so callers clear it away beforehand. A short write
// counts as failure too, and the partial file then stays for the staging cleanup.
Result<void> write_new_file(const fs::path& path, std::string_view bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return fail("install: " + errno_text(errno));
    const bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) && ::fsync(fd) == 0;
    const int saved = errno;
    ::close(fd);
    if (!ok) return fail("install: " + errno_text(saved));
    return {};
}

// The hint of the running copy, under its current name.
std::optional<std::string> language_hint_of(const std::optional<fs::path>& folder) {
    if (!folder) return std::nullopt;
    // The older name is tried only when the current one yields nothing.
    if (auto text = read_small_file(*folder / kLanguageHintFile)) return text;
    return read_small_file(*folder / kOlderLanguageHintFile);
}

Result<void> copy_release_files(const fs::path& source, const fs::path& into) {
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(source, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error)) {
        const fs::path relative = fs::relative(it->path(), source, error);
        if (error) break;
        const std::string top = relative.begin()->string();
        // These are written anew during the install, and a copied marker would make
        // `write_new_file` fail. Only the first component is compared, so a file of the same name
        // deeper down is still copied.
        if (top == kInstallMarker || top == kLanguageHintFile || top == kOlderLanguageHintFile) continue;
        // Does not follow links, so a link is neither folder nor regular file below and is left
        // out without an error.
        const fs::file_status status = it->symlink_status(error);
        if (error) break;
        // The iterator reaches a folder before its contents, so creating one level at a time is
        // enough.
        if (fs::is_directory(status)) {
            fs::create_directory(into / relative, error);
        } else if (fs::is_regular_file(status)) {
            fs::copy_file(it->path(), into / relative, error);
        }
        if (error) break;
    }
    if (error) return fail("install: " + error.message());
    return {};
}

}  // namespace

Result<void> unpack_release_tarball(const fs::path& tarball, const fs::path& into, UnpackLimits limits) {
    // Resolved before the worker changes folder, where a relative path would mean something else.
    const fs::path source = fs::absolute(tarball);
    // Written by the worker and read only after `join`, so it needs no lock.
    Result<void> outcome = refuse("the unpack did not run");
    std::thread worker([&] {
        // The order matters: `unshare` gives this thread its own working folder and umask, and if
        // it fails the `chdir` is skipped, as it would move the whole process.
        if (::unshare(CLONE_FS) != 0 || ::chdir(into.c_str()) != 0) {
            outcome = fail("install: " + errno_text(errno));
            return;
        }
        ::umask(022);
        outcome = unpack_here(source, limits);
    });
    worker.join();
    return outcome;
}

Result<fs::path> install_release_folder(const InstallLayout& layout, const fs::path& unpacked, std::string_view version,
                                        const std::optional<fs::path>& language_from, RandomSource& random) {
    std::error_code error;
    for (std::string_view name : kRequiredFiles) {
        // `symlink_status` judges the name itself, so a link to a program is refused.
        if (!fs::is_regular_file(fs::symlink_status(unpacked / name, error))) {
            return fail("install: the package lacks " + std::string(name));
        }
    }
    // The running copy's hint replaces one in the package, which has to go first as
    // `write_new_file` refuses an existing name. Without such a hint the folder's own file stays,
    // and `install_unpacked_copy` relies on that.
    if (auto hint = language_hint_of(language_from)) {
        std::error_code ignored;
        fs::remove(unpacked / kLanguageHintFile, ignored);
        TRY(write_new_file(unpacked / kLanguageHintFile, *hint));
    }
    // Must precede the flush, so that the marker is on disk with the rest; a package that brings
    // its own marker fails here.
    TRY(write_new_file(unpacked / kInstallMarker, "1"));
    TRY(sync_tree(unpacked));

    fs::create_directories(layout.versions(), error);
    if (error) return fail("install: " + error.message());
    // Read before the switch; afterwards it would name the new folder and the old one would be
    // pruned.
    const std::optional<std::string> previous = current_version_folder(layout);
    const std::string folder = new_version_folder_name(version, random);
    const fs::path target = layout.versions() / folder;
    // A rename works only within one file system, so staging and versions have to share one.
    if (::rename(unpacked.c_str(), target.c_str()) != 0) return fail("install: " + errno_text(errno));
    // Current could not be switched, so the new folder is taken out again and the caller gets the
    // reason for that, not the result of the removal.
    if (auto pointed = point_current_at(layout, folder, random); !pointed) {
        fs::remove_all(target, error);
        return fail(pointed.error());
    }
    keep_only_versions(layout, folder, previous);
    return target;
}

Result<fs::path> install_release_tarball(const InstallLayout& layout, const fs::path& tarball, std::string_view version,
                                         const std::optional<fs::path>& language_from, RandomSource& random,
                                         UnpackLimits limits) {
    clear_staging(layout, fs::absolute(tarball));
    const fs::path staging = TRY(make_staging_folder(layout, random));
    const fs::path unpacked = staging / "release";
    // Called on the spot so that TRY returns from the lambda and not from the function; the
    // staging removal below then runs on failure as well.
    auto installed = [&]() -> Result<fs::path> {
        if (::mkdir(unpacked.c_str(), 0755) != 0) return fail("install: " + errno_text(errno));
        TRY(unpack_release_tarball(tarball, unpacked, limits));
        return install_release_folder(layout, unpacked, version, language_from, random);
    }();
    std::error_code ignored;
    // On success the release has already been renamed out, so only the emptied staging folder
    // goes.
    fs::remove_all(staging, ignored);
    return installed;
}

Result<fs::path> install_unpacked_copy(const InstallLayout& layout, const fs::path& source, std::string_view version,
                                       const std::optional<std::string>& language, RandomSource& random) {
    clear_staging(layout);
    const fs::path staging = TRY(make_staging_folder(layout, random));
    const fs::path copy = staging / "release";
    auto installed = [&]() -> Result<fs::path> {
        if (::mkdir(copy.c_str(), 0755) != 0) return fail("install: " + errno_text(errno));
        TRY(copy_release_files(source, copy));
        if (language) TRY(write_new_file(copy / kLanguageHintFile, *language));
        // A requested language is already in the copy, so no source is named whose hint would
        // overwrite it; otherwise the source's own hint is carried over.
        return install_release_folder(layout, copy, version, language ? std::nullopt : std::optional<fs::path>(source),
                                      random);
    }();
    std::error_code ignored;
    fs::remove_all(staging, ignored);
    return installed;
}

}  // namespace pw
