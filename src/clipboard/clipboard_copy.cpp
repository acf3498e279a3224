/*
 * Turns a selection into a clipboard write and remembers it, so that a later paste can give back
 * the items themselves. One of the three write builders prepares the offers, and for a picture
 * also its size, pixel fingerprint and PNG hash. write_clipboard then checks the items, places the
 * offers and fills the slot with the fingerprint of what the clipboard now holds. The slot is
 * passed in by reference and changed without locking here, so the caller has to hold its lock
 * throughout.
 */
#include "clipboard/clipboard_copy.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "assets/original_export.h"
#include "assets/png_encode.h"
#include "clipboard/clipboard_content.h"
#include "clipboard/clipboard_hash.h"
#include "core/os_error.h"
#include "core/unique_fd.h"
#include "storage/media_table.h"
#include "storage/workspace_document.h"

namespace pw {
namespace {

namespace fs = std::filesystem;
namespace msg = clipboard_message;

// The id is checked before it is joined to the folder, so an id such as "../x.png" never becomes a
// path. lstat does not follow a link, so a symbolic link in the media folder is reported as
// missing, as is a directory.
Result<fs::path> stored_media_file(const fs::path& media_folder, std::string_view asset_id) {
    if (!is_valid_asset_id(asset_id)) return fail(std::string(original_message::kInvalidAsset));
    fs::path path = media_folder / std::string(asset_id);
    struct stat entry {};
    if (::lstat(path.c_str(), &entry) != 0 || !S_ISREG(entry.st_mode)) {
        return fail(std::string(original_message::kMediaMissing));
    }
    return path;
}

// A read-only view of a whole file, unmapped when it ends.
class MappedFile {
public:
    static Result<MappedFile> open(const fs::path& path) {
        // O_NOFOLLOW repeats the refusal of links at the moment of opening. The descriptor may
        // close on return, because a mapping stays valid without it.
        UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
        if (!fd.valid()) return fail(os_error_text(errno));
        struct stat st {};
        if (::fstat(fd.get(), &st) != 0) return fail(os_error_text(errno));
        MappedFile file;
        file.size_ = static_cast<std::size_t>(st.st_size);
        // mmap refuses a length of zero, so an empty file gets no mapping and bytes() answers an
        // empty view.
        if (file.size_ == 0) return file;
        void* at = ::mmap(nullptr, file.size_, PROT_READ, MAP_PRIVATE, fd.get(), 0);
        if (at == MAP_FAILED) return fail(os_error_text(errno));
        file.data_ = at;
        return file;
    }
    // Takes the pointer away from the source, so exactly one object unmaps the memory.
    MappedFile(MappedFile&& other) noexcept : data_(std::exchange(other.data_, nullptr)), size_(other.size_) {}
    MappedFile& operator=(MappedFile&&) = delete;
    ~MappedFile() {
        if (data_) ::munmap(data_, size_);
    }
    std::string_view bytes() const { return data_ ? std::string_view(static_cast<const char*>(data_), size_) : ""; }

private:
    MappedFile() = default;
    void* data_ = nullptr;
    std::size_t size_ = 0;
};

// Project validation works on a whole canvas, so the items are wrapped in a minimal one with
// placeholder fields.
Json selection_canvas(const Json& items) {
    return Json{{"id", "clipboard"},
                {"name", "Clipboard"},
                {"createdAt", ""},
                {"updatedAt", ""},
                {"viewport", Json{{"x", 0}, {"y", 0}, {"zoom", 1}}},
                {"items", items}};
}

}  // namespace

// The count is checked first, so validation never runs on an empty or oversized list.
Result<void> prepare_clipboard_selection(const Json& items) {
    if (!items.is_array() || items.empty() || items.size() > kMaxClipboardItems) {
        return fail(std::string(msg::kInvalidSelection));
    }
    return validate_project(selection_canvas(items));
}

// The first item that is not media, or lacks its asset or file, fails the whole copy. A path that
// cannot be resolved is merely dropped, so the result can be shorter than the selection.
Result<std::vector<std::string>> collect_copy_media_files(const Json& items, const fs::path& media_folder) {
    std::vector<std::string> paths;
    for (const Json& item : items) {
        const auto type = item.find("type");
        const bool media = type != item.end() && type->is_string() &&
                           (*type == "image" || *type == "video" || *type == "audio");
        if (!media) return fail(std::string(msg::kOnlyMedia));
        const auto asset = item.find("assetId");
        if (asset == item.end() || !asset->is_string()) return fail(std::string(msg::kMissingAsset));
        const fs::path stored = TRY(stored_media_file(media_folder, asset->get<std::string>()));
        // Other programs get the file's final path; one that cannot be resolved is left out.
        std::error_code error;
        const fs::path final_path = fs::canonical(stored, error);
        if (!error) paths.push_back(final_path.string());
    }
    return paths;
}

Result<Pixels> decode_stored_picture(const fs::path& media_folder, std::string_view asset_id) {
    const fs::path path = TRY(stored_media_file(media_folder, asset_id));
    // The mapping has to outlive the decode, which reads straight from its bytes.
    const MappedFile file = TRY(MappedFile::open(path));
    return decode_rgba(file.bytes(), kStoredPictureLimits);
}

ClipboardWrite text_write(std::string_view text, std::string_view html) {
    return ClipboardWrite{"text", text_offers(text, html), std::nullopt, std::nullopt, std::nullopt};
}

ClipboardWrite files_write(const std::vector<std::string>& paths) {
    return ClipboardWrite{"files", file_offers(paths), std::nullopt, std::nullopt, std::nullopt};
}

// Fingerprint and size are taken from the pixels before these are released, and the PNG hash from
// the bytes before they move into the offer. A later read can then recognise the same file by its
// bytes or the same picture by its pixels.
Result<ClipboardWrite> picture_write(Pixels pixels) {
    const std::uint64_t fingerprint = hash_clipboard_picture(pixels.width, pixels.height, pixels.data);
    const ClipboardPictureSize size{pixels.width, pixels.height};
    std::string png = TRY(encode_rgba_png(
        std::string_view(reinterpret_cast<const char*>(pixels.data.data()), pixels.data.size()), pixels.width,
        pixels.height, PngEffort::Fast));
    // Frees the raw pixels as soon as the PNG exists; at four bytes each, 4000 by 3000 pixels take
    // 48 MB.
    pixels = Pixels();
    const std::uint64_t png_hash = hash_clipboard_bytes(png);
    std::vector<ClipboardOffer> offers;
    offers.push_back({std::string(kClipboardPngTarget), std::move(png)});
    return ClipboardWrite{"image", std::move(offers), size, fingerprint, png_hash};
}

// The size limit applies before decoding. The picture is then encoded anew, so the clipboard gets
// this program's PNG and not the bytes that were sent.
Result<ClipboardWrite> sent_picture_write(std::string_view png) {
    if (png.size() > kMaxClipboardPngBytes) return fail(std::string(msg::kImageTooLarge));
    return picture_write(TRY(decode_rgba(png, kSentPictureLimits)));
}

Result<void> write_clipboard(const ClipboardCalls& calls, ClipboardSlot& slot, const Json& items,
                             ClipboardWrite write) {
    // Items and kind are checked before the offer, so a refused copy leaves both the clipboard and
    // the slot as they were.
    TRY(prepare_clipboard_selection(items));
    if (write.kind != "text" && write.kind != "files" && write.kind != "image") {
        return fail(std::string(msg::kInvalidFormat));
    }
    TRY(calls.offer(std::move(write.offers)));
    std::optional<std::uint64_t> fingerprint;
    if (write.picture_fingerprint) {
        // Our own picture, still standing: the read-back would decode the very pixels just hashed.
        if (auto ours = calls.still_ours(); ours && *ours) fingerprint = write.picture_fingerprint;
    }
    if (!fingerprint) {
        std::optional<PictureExpectation> expected;
        if (write.picture_fingerprint) expected = PictureExpectation{write.picture, write.png_hash, *write.picture_fingerprint};
        // Text and files are read back each time, a picture only when ownership could not be
        // confirmed. A failed read does not fail the copy, since the content is already placed.
        if (auto read = clipboard_fingerprint(calls, write.kind, expected); read && *read) fingerprint = **read;
    }
    // The clipboard content has been replaced, so the previous memory no longer describes it and
    // must go even though there is nothing to put in its place.
    if (!fingerprint) {
        slot.memory.reset();
        return {};
    }
    // Fills a new object and then swaps the pointer, so anyone still holding the earlier memory
    // keeps it unchanged.
    auto memory = std::make_shared<ClipboardMemory>();
    memory->kind = write.kind;
    memory->fingerprint = *fingerprint;
    memory->items = items;
    memory->picture = write.picture;
    memory->png_hash = write.png_hash;
    slot.memory = std::move(memory);
    return {};
}

}  // namespace pw
