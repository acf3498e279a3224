/*
 * Moves a canvas and its media into and out of a ZIP package. Import is read_canvas_package: it
 * checks the file, the entry list, the manifest and the project, and only then has
 * remap_package_assets copy the media out under fresh ids and rewrite the canvas to match. Export
 * starts at run_export_project_task, which checks the target and measures the media before
 * write_canvas_package streams everything through a temporary file. PackageIo carries the random
 * source, which must be set, and hooks for the clock, the free space and injected failures; the
 * first two hooks may be left empty.
 */
#include "assets/canvas_package.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <unordered_set>

#include "assets/media_files.h"
#include "assets/zip_writer.h"
#include "core/os_error.h"
#include "core/unique_fd.h"
#include "core/utf8.h"
#include "storage/canonical_json.h"
#include "storage/media_table.h"
#include "storage/timestamps.h"
#include "storage/workspace_document.h"

namespace pw {
namespace {

namespace fs = std::filesystem;
namespace msg = package_message;

constexpr std::string_view kManifestName = "project.json";
constexpr std::string_view kAssetPrefix = "assets/";
constexpr std::string_view kFormat = "plumweft-canvas";
// Accepted on import only; write_package_manifest writes kFormat.
constexpr std::string_view kLegacyFormat = "brolt-project";

Error with_prefix(std::string_view prefix, std::string_view text) { return Error{std::string(prefix) + std::string(text)}; }

// Callers ask this before the real call and make that call only on 0; any other answer is handled
// as the errno of the step.
int injected(const PackageIo& io, ReplaceStep step) { return injected_fault(io.fault, step); }

// Syncing a file need not save its name in the folder, so the folder is synced by itself. The
// answer is 0 or an errno.
int sync_folder(const fs::path& folder) {
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) return errno;
    return ::fsync(fd.get()) == 0 ? 0 : errno;
}

// ---- import ----

bool is_package_entry_name(std::string_view name) {
    if (name == kManifestName) return true;
    if (name.size() < kAssetPrefix.size() || !name.starts_with(kAssetPrefix)) return false;
    const std::string_view id = name.substr(kAssetPrefix.size());
    // The whole rest after the prefix must be an asset id of a known media type, so the manifest
    // is the one entry allowed outside assets/.
    return is_valid_asset_id(id) && media_type_for_extension(id).has_value();
}

// Steps 3 and 4: the count, then every entry of the directory in its order.
Result<void> check_entries(const ZipArchive& archive) {
    std::unordered_set<std::string_view> seen;
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < archive.size(); ++i) {
        TRY(archive.check_readable(i));
        const ZipEntry& entry = archive.entry(i);
        if (!is_package_entry_name(entry.name)) return fail(std::string(msg::kUnsafePath));
        // insert reports false for a name seen before. A duplicate would leave it open which entry
        // a lookup by name means.
        if (!seen.insert(entry.name).second) return fail(std::string(msg::kUnsafePath));
        if (entry.is_symlink()) return fail(std::string(msg::kUnsafePath));
        if (entry.name == kManifestName && entry.size > kMaxManifestBytes) {
            return fail(std::string(msg::kManifestTooLarge));
        }
        // These are the sizes the directory declares; read_manifest and copy_entry count what is
        // really unpacked.
        if (entry.size > kMaxMediaBytes) return fail(std::string(msg::kEntryTooLarge));
        total += entry.size;  // both terms are at most 8 GiB beyond 16 GiB: no overflow
        if (total > kMaxPackageBytes) return fail(std::string(msg::kUnpackedTooLarge));
    }
    return {};
}

Result<std::string> read_manifest(const ZipArchive& archive) {
    const auto index = archive.find(kManifestName);
    if (!index) return fail(std::string(msg::kNoManifest));
    ZipEntryReader reader = TRY(archive.open_entry(*index));
    std::string text;
    std::string buffer(64 * 1024, '\0');
    while (true) {
        auto got = reader.read(buffer);
        if (!got) return fail(std::move(got.error().text));
        if (*got == 0) break;
        text.append(buffer.data(), *got);
        // Counts unpacked bytes, so a manifest holding more than it declares is stopped at most
        // one 64 KiB buffer past the limit.
        if (text.size() > kMaxManifestBytes) return fail(std::string(msg::kManifestTooLarge));
    }
    if (!is_valid_utf8(text)) return fail("project.json is not valid UTF-8");
    return text;
}

bool is_accepted_version(const Json& manifest) {
    if (!manifest.is_object()) return false;
    const auto format = manifest.find("format");
    const auto version = manifest.find("version");
    if (format == manifest.end() || !format->is_string() || version == manifest.end() ||
        !(version->is_number_unsigned() || version->is_number_integer())) {
        return false;
    }
    const auto number = json_int64(*version);
    if (!number) return false;
    // The two names have separate ranges: version 1 is good under the legacy name but refused
    // under kFormat, and 3 the other way round.
    if (*format == kFormat) return *number >= 2 && *number <= 4;
    if (*format == kLegacyFormat) return *number == 1 || *number == 2;
    return false;
}

// A set, so a file shared by two items is listed, and later copied, once. Items without a text
// assetId are passed over. The ids come straight from the document, so both import and export
// check them before use.
std::set<std::string> referenced_asset_ids(const Json& canvas) {
    std::set<std::string> ids;
    const auto items = canvas.find("items");
    if (items == canvas.end() || !items->is_array()) return ids;
    for (const Json& item : *items) {
        if (!item.is_object()) continue;
        const auto asset = item.find("assetId");
        if (asset != item.end() && asset->is_string()) ids.insert(asset->get<std::string>());
    }
    return ids;
}

Result<void> check_free_space(const ZipArchive& archive, const std::set<std::string>& ids, const fs::path& folder,
                              const PackageIo& io) {
    // Starts from a reserve, so that an import does not use up the last of the disk. Files of 3
    // and 5 MiB need 8 MiB plus this reserve.
    std::uint64_t needed = kImportSpareBytes;
    for (const std::string& id : ids) {
        // An id without an entry adds nothing here; take_in_media reports it as missing.
        if (const auto index = archive.find(std::string(kAssetPrefix) + id)) needed += archive.entry(*index).size;
    }
    const auto free = io.free_space ? io.free_space(folder) : statvfs_free_space(folder);
    if (!free) return fail(with_prefix(msg::kUnpackFailed, free.error().text));
    // No call has failed, so there is no errno to report; ENOSPC supplies the system's text for a
    // full disk.
    if (*free < needed) return fail(with_prefix(msg::kUnpackFailed, os_error_text(ENOSPC)));
    return {};
}

// Step 1.7 and 1.8 of remap_package_assets for one entry.
Result<void> copy_entry(ZipEntryReader& reader, int fd, std::uint64_t declared, std::string& buffer,
                        const PackageIo& io) {
    std::uint64_t copied = 0;
    while (true) {
        auto got = reader.read(buffer);
        if (!got) {
            // A wrong length is told apart from other read failures and gets the same text as the
            // count check after the loop.
            if (got.error().fault == ZipReadFault::Size) return fail(std::string(msg::kSizeMismatch));
            return fail(with_prefix(msg::kUnpackFailed, got.error().text));
        }
        if (*got == 0) break;
        if (const int e = write_all_or_fault(io.fault, fd, std::string_view(buffer.data(), *got))) {
            return fail(with_prefix(msg::kUnpackFailed, os_error_text(e)));
        }
        copied += *got;
    }
    // Catches an entry that ended without a read error but with another length than the one the
    // space check relied on.
    if (copied != declared) return fail(std::string(msg::kSizeMismatch));
    return {};
}

Result<std::string> take_in_media(const ZipArchive& archive, const std::string& old_id, const fs::path& media_folder,
                                  std::vector<fs::path>& created, std::string& buffer, const PackageIo& io) {
    const auto type = media_type_for_extension(old_id);
    const auto index = archive.find(std::string(kAssetPrefix) + old_id);
    // read_canvas_package has made this check already; it is repeated because remap_package_assets
    // takes its ids from whoever calls it.
    if (!type || !index) return fail(std::string(msg::kMissingMedia) + old_id);
    // The extension comes from the media type, not from the old id, so the two may differ.
    std::string new_id = new_asset_id(*io.random, type->stored_extension);
    const fs::path target = media_folder / new_id;
    ZipEntryReader reader = TRY(archive.open_entry(*index));
    const std::uint64_t declared = archive.entry(*index).size;
    TRY(check_media_size(declared));
    // Recorded before the open, so that a copy that fails half way is already on the list of files
    // to remove.
    created.push_back(target);
    int e = injected(io, ReplaceStep::Create);
    // An injected failure skips the open; the -1 goes unused, because e is already set.
    UniqueFd fd(e == 0 ? ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600) : -1);
    if (e == 0 && !fd.valid()) e = errno;
    if (e != 0) return fail(os_error_text(e));
    TRY(copy_entry(reader, fd.get(), declared, buffer, io));
    e = injected(io, ReplaceStep::Flush);
    if (e == 0 && ::fsync(fd.get()) != 0) e = errno;
    // Closed by hand, because close can report an error too and a destructor could not pass it on.
    if (e == 0) e = fd.close_now();
    if (e != 0) return fail(os_error_text(e));
    return new_id;
}

Result<std::string> now_text(const PackageIo& io) {
    if (io.clock) return now_timestamp(*io.clock);
    return format_timestamp(now_unix_millis());
}

}  // namespace

Result<std::uint64_t> statvfs_free_space(const fs::path& folder) {
    struct statvfs st {};
    if (::statvfs(folder.c_str(), &st) != 0) return fail(os_error_text(errno));
    // f_bavail is the space open to ordinary users, counted in units of f_frsize: 1000 units of
    // 4096 are 4096000 bytes. The first factor is widened so that the product is worked out in 64
    // bits.
    return std::uint64_t{st.f_bavail} * st.f_frsize;
}

// Stores all the media before it touches the canvas, so the canvas never names a copy that was not
// saved. The canvas must have passed validate_project. On failure the new files stay on disk, and
// created tells the caller which ones they are.
Result<Json> remap_package_assets(Json canvas, const ZipArchive& archive, const std::set<std::string>& asset_ids,
                                  const fs::path& media_folder, std::vector<fs::path>& created, const PackageIo& io) {
    // A canvas without media neither measures nor syncs the folder.
    if (!asset_ids.empty()) TRY(check_free_space(archive, asset_ids, media_folder, io));
    std::map<std::string, std::string> renamed;
    std::string buffer(kPackageCopyBytes, '\0');
    for (const std::string& old_id : asset_ids) {
        renamed[old_id] = TRY(take_in_media(archive, old_id, media_folder, created, buffer, io));
    }
    if (!asset_ids.empty()) {
        // One sync after the last file covers all the new names.
        int e = injected(io, ReplaceStep::SyncFolder);
        if (e == 0) e = sync_folder(media_folder);
        if (e != 0) return fail(os_error_text(e));
    }
    canvas["id"] = random_uuid_v4(*io.random);
    canvas["updatedAt"] = TRY(now_text(io));
    for (Json& item : canvas["items"]) {
        // Items get new ids like the canvas itself, so importing one package twice gives two
        // canvases that share no ids.
        item["id"] = random_uuid_v4(*io.random);
        const auto asset = item.find("assetId");
        if (asset == item.end() || !asset->is_string()) continue;
        const auto to = renamed.find(asset->get<std::string>());
        // Reached when an item names an asset outside asset_ids. Keeping the old id would leave
        // the item pointing at a file that was not copied.
        if (to == renamed.end()) return fail(std::string(msg::kBadMapping));
        *asset = to->second;
    }
    // The canvas has changed since it was first validated, so the result is checked again before
    // it is handed out.
    TRY(validate_project(canvas));
    return canvas;
}

Result<Json> read_canvas_package(const fs::path& path, const fs::path& media_folder, const PackageIo& io) {
    // Non-blocking, so that a FIFO named by the path cannot hold the thread.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) return fail(with_prefix(msg::kCannotReadPackage, os_error_text(errno)));
    struct stat st {};
    // Asks the open descriptor, not the path, so the file checked is the file read even if the
    // path changes in between.
    if (::fstat(fd.get(), &st) != 0) return fail(with_prefix(msg::kCannotReadPackage, os_error_text(errno)));
    if (!S_ISREG(st.st_mode)) return fail(with_prefix(msg::kCannotReadPackage, msg::kNotRegularFile));

    // The descriptor stays owned here and, being declared first, outlives the archive.
    auto opened = ZipArchive::open(fd.get());
    if (!opened) return fail(with_prefix(msg::kNotAPackage, opened.error().text));
    ZipArchive& archive = *opened;
    // Tested before read_directory, so an excessive count is refused without going through the
    // entries.
    if (archive.declared_entries() > kMaxPackageEntries) return fail(std::string(msg::kTooManyEntries));
    if (auto read = archive.read_directory(); !read) return fail(with_prefix(msg::kNotAPackage, read.error().text));
    TRY(check_entries(archive));

    const std::string text = TRY(read_manifest(archive));
    auto manifest = parse_json(text);
    if (!manifest) return fail(with_prefix(msg::kManifestUnparsable, manifest.error().text));
    if (!is_accepted_version(*manifest)) return fail(std::string(msg::kUnsupportedFormat));
    const auto project = manifest->find("project");
    if (project == manifest->end()) return fail(std::string(msg::kNoProject));
    TRY(validate_project(*project));

    const std::set<std::string> ids = referenced_asset_ids(*project);
    // Looks up all the media before the first copy, so a package with a missing file is refused
    // with nothing written to the media folder.
    for (const std::string& id : ids) {
        if (!media_type_for_extension(id) || !archive.find(std::string(kAssetPrefix) + id)) {
            return fail(std::string(msg::kMissingMedia) + id);
        }
    }
    std::vector<fs::path> created;
    auto renewed = remap_package_assets(std::move(*project), archive, ids, media_folder, created, io);
    if (!renewed) {
        // The result of unlink is ignored, so that the caller gets the error that ended the
        // import.
        for (const fs::path& file : created) ::unlink(file.c_str());
        return fail(std::move(renewed.error()));
    }
    return renewed;
}

// ---- export ----

std::string write_package_manifest(const Json& canvas) {
    // canvas_format_version takes a workspace, so the canvas is wrapped as the only project of
    // one. The version has to lie in the range is_accepted_version allows for kFormat, or the
    // package could not be imported again.
    const Json workspace = {{"projects", Json::array({canvas})}};
    const Json manifest = {{"format", kFormat}, {"version", canvas_format_version(workspace)}, {"project", canvas}};
    return write_canonical_json(manifest, FloatForm::JavaScript, JsonLayout::Indented);
}

namespace {

bool is_package_extension(const fs::path& target) {
    const std::string extension = target.extension().string();
    // extension() keeps the dot, so a lone "." has size 1 and is refused. A file named just
    // ".pweft" has no extension by the rules of std::filesystem and is refused too.
    if (extension.size() < 2 || !is_valid_utf8(extension)) return false;
    std::string lower = extension.substr(1);
    // Lowers ASCII letters only and ignores the locale, so "Canvas.PWEFT" passes on every system.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return lower == "pweft";
}

// stat follows links, so a link to a folder counts. An empty path does not, and so the export
// refuses a bare name such as "a.pweft", whose parent path is empty.
bool is_folder(const fs::path& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Adds to total, so the caller must start it at 0. The sizes found here are later given to the ZIP
// entries before their data, and copy_media holds each file to its size.
Result<std::vector<PackageMedia>> check_export_media(const std::set<std::string>& ids, const fs::path& media_folder,
                                                     std::uint64_t& total) {
    std::vector<PackageMedia> media;
    for (const std::string& id : ids) {
        // Tested before the id becomes part of a path.
        if (!is_valid_asset_id(id)) return fail(std::string(msg::kBadAssetPath));
        struct stat st {};
        const fs::path file = media_folder / id;
        // Only a regular file is copied whole and then ends: anything else
        // counts as missing.
        if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
            return fail(std::string(msg::kMediaMissingBefore) + id + std::string(msg::kMediaMissingAfter));
        }
        const auto size = static_cast<std::uint64_t>(st.st_size);
        TRY(check_media_size(size));
        // Written as a subtraction, because total + size would already have wrapped by the time it
        // was compared.
        if (size > UINT64_MAX - total) return fail(std::string(msg::kCanvasTooLarge));
        total += size;
        media.push_back(PackageMedia{id, size});
    }
    return media;
}

// Exactly `size` bytes, and then the file must end: one that grew or shrank
// since its check would give an entry other than its header says.
Result<void> copy_media(ZipWriter& zip, int from, std::uint64_t size, std::string& buffer) {
    std::uint64_t left = size;
    const auto failed = [](std::string_view text) { return fail(with_prefix(msg::kExportMediaFailed, text)); };
    while (left > 0) {
        // The last read asks only for what is left, so a file that grew cannot push extra bytes
        // into the entry.
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
        const ssize_t n = ::read(from, buffer.data(), want);
        if (n < 0) {
            if (errno == EINTR) continue;
            return failed(os_error_text(errno));
        }
        // The file ended before size bytes were read, so it shrank.
        if (n == 0) return failed(msg::kSizeChanged);
        if (auto ok = zip.write(std::string_view(buffer.data(), static_cast<std::size_t>(n))); !ok) {
            return failed(ok.error().text);
        }
        left -= static_cast<std::uint64_t>(n);
    }
    char extra = 0;
    ssize_t n = 0;
    do {
        // Tries one byte past the expected end: a file checked at 100 bytes that now has 101 gives
        // n = 1, an unchanged one gives 0. A file of size 0 skips the loop above but is still
        // tried here.
        n = ::read(from, &extra, 1);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return failed(os_error_text(errno));
    if (n > 0) return failed(msg::kSizeChanged);
    return {};
}

Result<void> write_package(int fd, std::string_view manifest, const std::vector<PackageMedia>& media,
                           const fs::path& media_folder, const PackageIo& io) {
    ZipWriter zip(fd, io.fault);
    // The manifest goes in ahead of the media. begin_entry wants the size before the data, which
    // is why the sizes are gathered beforehand.
    TRY(zip.begin_entry(kManifestName, manifest.size()));
    TRY(zip.write(manifest));
    TRY(zip.end_entry());
    std::string buffer(kPackageCopyBytes, '\0');
    for (const PackageMedia& file : media) {
        TRY(zip.begin_entry(std::string(kAssetPrefix) + file.id, file.size));
        const fs::path path = media_folder / file.id;
        // The file may have been replaced since its check, so it is opened without blocking: a
        // FIFO in its place would otherwise wait for a writer.
        UniqueFd from(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        if (!from.valid()) return fail(os_error_text(errno));
        TRY(copy_media(zip, from.get(), file.size, buffer));
        if (auto ok = zip.end_entry(); !ok) return fail(with_prefix(msg::kExportMediaFailed, ok.error().text));
    }
    return zip.finish();
}

}  // namespace

Result<void> write_canvas_package(std::string_view temporary_name, const fs::path& target, std::string_view manifest,
                                  std::vector<PackageMedia> media, const fs::path& media_folder, const PackageIo& io) {
    // Makes the order of the entries independent of the order in which the caller lists the media.
    std::sort(media.begin(), media.end(), [](const PackageMedia& a, const PackageMedia& b) { return a.id < b.id; });
    ReplaceOptions options;
    options.random = io.random;
    options.fault = io.fault;
    options.mode = 0666;  // a file for the user, as other programs make them
    options.temporary_name = std::string(temporary_name);
    // The callback can return only an errno, so the full message waits here and EIO merely signals
    // the failure.
    std::optional<Error> written_error;
    const auto failure = replace_file_streamed(
        target,
        [&](int fd) {
            auto written = write_package(fd, manifest, media, media_folder, io);
            if (written) return 0;
            written_error = std::move(written.error());
            return EIO;
        },
        options);
    if (!failure) return {};
    // These names must match the steps that replace_file_streamed reports; a step not named here
    // ends in the plain system text at the bottom.
    if (failure->step == "create temporary file") {
        return fail(with_prefix(msg::kCannotCreateExport, os_error_text(failure->error_number)));
    }
    if (failure->step == "write" && written_error) return fail(std::move(*written_error));
    if (failure->step == "rename") return fail(with_prefix(msg::kCannotFinishExport, os_error_text(failure->error_number)));
    return fail(os_error_text(failure->error_number));
}

// Runs every check before anything is written. Their order decides which error is shown when
// several apply: a wrong extension comes before a missing folder, and a missing folder before
// missing media.
Result<void> run_export_project_task(const Json& canvas, const fs::path& target, const fs::path& media_folder,
                                     const PackageIo& io) {
    TRY(validate_project(canvas));
    if (!is_package_extension(target)) return fail(std::string(msg::kUseExtension));
    if (target.empty() || target == target.root_path()) return fail(std::string(msg::kBadLocation));
    if (!is_folder(target.parent_path())) return fail(std::string(msg::kNoFolder));
    std::uint64_t total = 0;
    std::vector<PackageMedia> media = TRY(check_export_media(referenced_asset_ids(canvas), media_folder, total));
    // Both readers count the manifest towards the limit, so the writer does.
    const std::string manifest = write_package_manifest(canvas);
    if (total + manifest.size() > kMaxPackageBytes) return fail(std::string(msg::kExportTooLarge));
    // The random part keeps two exports running at once from choosing the same temporary name.
    const std::string temporary_name = ".plumweft-export-" + random_uuid_v4(*io.random) + ".tmp";
    return write_canvas_package(temporary_name, target, manifest, std::move(media), media_folder, io);
}

}  // namespace pw
