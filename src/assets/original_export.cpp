/*
 * Copies stored media out of a resolved media folder and builds the file names used for it. Each
 * task validates the asset id before joining it to the folder, then reads through a descriptor
 * with calls that retry when interrupted. A single export streams into a replacement of the
 * target; a selection goes entry by entry through name cleaning, exclusive creation and filling,
 * with a half-made file removed on failure; a read collects the bytes in memory under a cap.
 * Low-level helpers pass errors as errno values, 0 meaning success, and these become text at the
 * level above.
 */
#include "assets/original_export.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "core/json.h"
#include "core/os_error.h"
#include "core/unique_fd.h"
#include "core/utf8.h"
#include "storage/media_table.h"

namespace pw {
namespace {

namespace fs = std::filesystem;
namespace msg = original_message;

// Zero means the real system call should go ahead; another value is treated as the errno that call
// would have given.
int injected(const ExportIo& io, ReplaceStep step) { return injected_fault(io.fault, step); }

// ---- names ----

struct CodePoint {
    char32_t value;
    std::size_t length;  // bytes
};

// Names arrive as JSON text, so they are UTF-8; a stray byte stands alone.
CodePoint code_point_at(std::string_view text, std::size_t at) {
    const std::size_t length = utf8_sequence_length(text, at);
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
    switch (length) {
    case 2: return {static_cast<char32_t>(((byte(0) & 0x1F) << 6) | (byte(1) & 0x3F)), 2};
    // For example E2 82 AC gives 0x2000 | 0x80 | 0x2C = 0x20AC, the euro sign.
    case 3: return {static_cast<char32_t>(((byte(0) & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F)), 3};
    case 4:
        return {static_cast<char32_t>(((byte(0) & 0x07) << 18) | ((byte(1) & 0x3F) << 12) | ((byte(2) & 0x3F) << 6) |
                                      (byte(3) & 0x3F)),
                4};
    // Covers ASCII and broken sequences alike. The length is 1 and never 0, so loops that advance
    // by it come to an end.
    default: return {byte(0), 1};
    }
}

bool is_unfit_character(char32_t c) {
    static constexpr std::u32string_view kReserved = U"<>:\"/\\|?*";
    // The slash matters most: left in, it would make the name a path into another directory. The
    // others are legal on Linux but refused by Windows file systems.
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || kReserved.find(c) != std::u32string_view::npos;
}

// Unicode's White_Space property.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::vector<CodePoint> code_points(std::string_view text) {
    std::vector<CodePoint> points;
    for (std::size_t at = 0; at < text.size();) {
        points.push_back(code_point_at(text, at));
        at += points.back().length;
    }
    return points;
}

std::string_view trim_white_space(std::string_view text) {
    const auto points = code_points(text);
    std::size_t front = 0;
    std::size_t back = text.size();
    auto it = points.begin();
    for (; it != points.end() && is_white_space(it->value); ++it) front += it->length;
    // The walk from the back stops where the front walk ended, so text that is all white space is
    // not counted twice: three spaces give front 3 and back 3, an empty view. Lengths are in
    // bytes, so an ideographic space takes off 3.
    for (auto r = points.rbegin(); r.base() != it && is_white_space(r->value); ++r) back -= r->length;
    return text.substr(front, back - front);
}

std::string_view trim_dots(std::string_view text) {
    const auto front = text.find_first_not_of('.');
    // Text made only of dots has no first other character and comes back empty, which keeps "."
    // and ".." from surviving as names.
    if (front == std::string_view::npos) return {};
    return text.substr(front, text.find_last_not_of('.') - front + 1);
}

// The longest prefix of at most `budget` bytes that ends at a character boundary.
std::string_view cut_to_bytes(std::string_view text, std::size_t budget) {
    std::size_t end = 0;
    while (end < text.size()) {
        const std::size_t next = end + code_point_at(text, end).length;
        // A character that would cross the budget is left out whole: "aé" is 3 bytes, and with a
        // budget of 2 only "a" remains.
        if (next > budget) break;
        end = next;
    }
    return text.substr(0, end);
}

// ---- files ----

bool is_regular_file_through_links(const fs::path& path) {
    struct stat st {};
    // A folder, a pipe or a dangling link gives false, and callers report that the same way as a
    // file that does not exist.
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Non-blocking: a pipe planted under an asset's name must not hang the open.
UniqueFd open_for_reading(const fs::path& path) {
    return UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
}

// Returns an errno or 0. At the end of the file the result is 0 with got also 0, so callers must
// look at got to know when to stop.
int read_some(int fd, char* into, std::size_t size, ssize_t& got) {
    do {
        got = ::read(fd, into, size);
    } while (got < 0 && errno == EINTR);
    return got < 0 ? errno : 0;
}

// Piece by piece, so that no file is ever held in memory. An injected Write
// fault puts down half of the first piece, as a full disk would.
int copy_in_pieces(int from, int to, const FileFault& fault) {
    std::array<char, kExportPieceBytes> piece{};
    for (;;) {
        ssize_t got = 0;
        if (const int e = read_some(from, piece.data(), piece.size(), got)) return e;
        if (got == 0) return 0;
        // Only the bytes just read are passed on; the rest of the buffer may hold data from an
        // earlier piece.
        if (const int e = write_all_or_fault(fault, to, {piece.data(), static_cast<std::size_t>(got)})) return e;
    }
}

// Exactly the entry's failure the folder reports, or the file created new.
struct CreatedTarget {
    UniqueFd file;
    std::string name;
};

Result<CreatedTarget> create_new_target(const fs::path& folder, std::string_view base, std::string_view extension,
                                        const ExportIo& io) {
    // Tries "a.png", "a (2).png" and so on. The fault is asked again for each candidate, so an
    // injected EEXIST moves on to the next number just as a real one does.
    for (int n = 1; n <= kExportCandidates; ++n) {
        std::string name = export_candidate(base, extension, n);
        int e = injected(io, ReplaceStep::Create);
        if (e == 0) {
            const fs::path target = folder / name;
            // O_EXCL makes the test for an existing file and the creation a single step, so a file
            // that appears in between is not overwritten, and a symbolic link at that name is not
            // followed.
            const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
            if (fd >= 0) return CreatedTarget{UniqueFd(fd), std::move(name)};
            e = errno;
        }
        // Only a taken name is worth another try; a full disk or a refused permission would fail
        // for the next number too.
        if (e != EEXIST) return fail(os_error_text(e));
    }
    return fail(std::string(msg::kNoFreeName));
}

// Source into the new target, flushed; any failure takes the target away.
Result<void> fill_target(const fs::path& source, CreatedTarget& target, const fs::path& folder,
                         const ExportIo& io) {
    // The error number arrives by value, so closing and unlinking cannot overwrite it. The outcome
    // of unlink is ignored, because the first failure is the one to report.
    auto discard = [&](int error_number) {
        target.file = UniqueFd();
        ::unlink((folder / target.name).c_str());
        return fail(os_error_text(error_number));
    };
    const UniqueFd from = open_for_reading(source);
    // The target already exists by now, so even a source that cannot be opened has to go through
    // discard or an empty file would stay in the folder.
    if (!from.valid()) return discard(errno);
    if (const int e = copy_in_pieces(from.get(), target.file.get(), io.fault)) return discard(e);
    int e = injected(io, ReplaceStep::Flush);
    if (e == 0 && ::fsync(target.file.get()) != 0) e = errno;
    // The close is checked as well, since some file systems report a failed write only then.
    if (e == 0) e = target.file.close_now();
    if (e != 0) return discard(e);
    return {};
}

OriginalExport export_one_entry(const fs::path& media_folder, const std::string& id, const std::string& name,
                                const fs::path& folder, const ExportIo& io) {
    OriginalExport result{name, std::nullopt, std::nullopt};
    // This has to come before the join below: an id such as "../a.png" would otherwise name a file
    // outside the media folder.
    if (!is_valid_asset_id(id)) {
        result.error = std::string(msg::kEntryInvalid);
        return result;
    }
    const fs::path source = media_folder / id;
    // Tested before the target is created, so a missing source uses up no name in the folder.
    if (!is_regular_file_through_links(source)) {
        result.error = std::string(msg::kEntryMissing);
        return result;
    }
    auto target = create_new_target(folder, export_base_name(name), export_extension(id), io);
    if (!target) {
        result.error = std::move(target.error().text);
        return result;
    }
    if (auto filled = fill_target(source, *target, folder, io); !filled) {
        result.error = std::move(filled.error().text);
        return result;
    }
    // The candidate that was really created, which may carry a number or be cut short, while
    // result.name stays as the caller sent it.
    result.saved = std::move(target->name);
    return result;
}

Result<std::string> read_capped(int fd, std::size_t reported) {
    // One byte past the cap is enough to refuse a file that grew since its size was read.
    const std::size_t limit = kMaxReadAssetBytes + 1;
    // The extra byte lets the end be seen without growing: a 100-byte file gets a 101-byte buffer,
    // and after 100 bytes the next read has room for one and returns 0.
    std::string bytes(std::min(limit, reported + 1), '\0');
    std::size_t got = 0;
    while (got < limit) {
        // A full buffer means the file is longer than reported. It doubles, to at least 8,192
        // bytes and at most the limit, so the read below is never asked for 0 bytes, which would
        // look like the end of the file.
        if (got == bytes.size()) bytes.resize(std::min(limit, std::max<std::size_t>(8192, bytes.size() * 2)));
        ssize_t n = 0;
        if (const int e = read_some(fd, bytes.data() + got, bytes.size() - got, n)) return fail(os_error_text(e));
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    if (got > kMaxReadAssetBytes) return fail(std::string(msg::kTooLarge));
    // Cuts off the zero filler that was not read into.
    bytes.resize(got);
    return bytes;
}

}  // namespace

std::string write_original_exports(std::span<const OriginalExport> exports) {
    std::string out = "[";
    for (const OriginalExport& entry : exports) {
        // Only the opening bracket is there before the first entry, so a length above 1 means a
        // comma is due. No entries give "[]".
        if (out.size() > 1) out += ',';
        out += "{\"name\":" + to_json_text(entry.name);
        if (entry.saved) out += ",\"saved\":" + to_json_text(*entry.saved);
        if (entry.error) out += ",\"error\":" + to_json_text(*entry.error);
        out += '}';
    }
    out += ']';
    return out;
}

// Traced: " a/b.tar.gz. " becomes " a_b.tar.gz. ", then "a_b.tar.gz." without the spaces,
// "a_b.tar.gz" without the end dot, and "a_b.tar" without the last extension.
std::string export_base_name(std::string_view name) {
    std::string replaced;
    replaced.reserve(name.size());
    for (std::size_t at = 0; at < name.size();) {
        const CodePoint point = code_point_at(name, at);
        // Replacement runs before trimming, so a leading tab, which is a control character, turns
        // into "_" and stays, while a leading space is trimmed.
        if (is_unfit_character(point.value)) {
            replaced += '_';
        } else {
            replaced.append(name.substr(at, point.length));
        }
        at += point.length;
    }
    const std::string_view trimmed = trim_dots(trim_white_space(replaced));
    const std::string_view stem = trimmed.substr(0, std::min(trimmed.rfind('.'), trimmed.size()));
    // The stem can still be blank after both trims: ". .png" loses its first dot, leaving " .png",
    // whose stem is one space.
    if (trim_white_space(stem).empty()) return std::string(msg::kDefaultBaseName);
    return std::string(stem);
}

std::string export_extension(std::string_view asset_id) {
    const auto dot = asset_id.rfind('.');
    if (dot == std::string_view::npos) return {};
    std::string extension(asset_id.substr(dot + 1));
    for (char& c : extension) {
        // Done by hand for ASCII, so the result does not depend on the locale: "a.PNG" gives
        // "png".
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return extension;
}

std::string export_candidate(std::string_view base_name, std::string_view extension, int n) {
    std::string suffix = n >= 2 ? " (" + std::to_string(n) + ")" : std::string();
    if (!extension.empty()) suffix += "." + std::string(extension);
    // The suffix is kept whole and the base name gives way. For n = 2 and "png" the suffix "
    // (2).png" takes 8 bytes and leaves 247.
    const std::size_t budget = kMaxFileNameBytes > suffix.size() ? kMaxFileNameBytes - suffix.size() : 0;
    return std::string(cut_to_bytes(base_name, budget)) + suffix;
}

Result<void> run_export_asset_task(const fs::path& media_folder, std::string_view id, const fs::path& target,
                                   const ExportIo& io) {
    if (!is_valid_asset_id(id)) return fail(std::string(msg::kInvalidAsset));
    const fs::path source = media_folder / id;
    if (!is_regular_file_through_links(source)) return fail(std::string(msg::kMediaMissing));
    // Opened before the replacement starts, so the old content stays readable even if the target
    // is this same file, and a source that cannot be opened leaves the target's folder untouched.
    const UniqueFd from = open_for_reading(source);
    if (!from.valid()) return fail(os_error_text(errno));

    ReplaceOptions replace;
    replace.random = io.random;
    replace.fault = io.fault;
    replace.mode = 0666;  // a file for the user: the umask decides, as for any program's output
    const auto failure = replace_file_streamed(
        target, [&](int to) { return copy_in_pieces(from.get(), to, io.fault); }, replace);
    if (failure) return fail(os_error_text(failure->error_number));
    return {};
}

std::vector<OriginalExport> run_export_originals_task(const fs::path& media_folder,
                                                      std::span<const std::pair<std::string, std::string>> entries,
                                                      const fs::path& folder, const ExportIo& io) {
    std::vector<OriginalExport> results;
    results.reserve(entries.size());
    // A failure is stored in its own result and the loop goes on, so results match entries by
    // position. Entries run one after another, so a second entry with the same name and extension
    // finds the first one's file and takes " (2)".
    for (const auto& [id, name] : entries) results.push_back(export_one_entry(media_folder, id, name, folder, io));
    return results;
}

Result<std::string> run_read_asset_bytes_task(const fs::path& media_folder, std::string_view id) {
    if (!is_valid_asset_id(id)) return fail(std::string(msg::kInvalidAsset));
    const fs::path path = media_folder / id;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return fail(os_error_text(errno));
    // Refuses a large file before it is opened or memory is reserved for it.
    if (static_cast<std::uint64_t>(st.st_size) > kMaxReadAssetBytes) return fail(std::string(msg::kTooLarge));
    const UniqueFd file = open_for_reading(path);
    if (!file.valid()) return fail(os_error_text(errno));
    // The size is only a starting hint here; read_capped counts what it really reads and applies
    // the cap again.
    return read_capped(file.get(), static_cast<std::size_t>(st.st_size));
}

}  // namespace pw
