/*
 * Builds the offers for text and file copies, and decides on a paste whether the clipboard still
 * holds the remembered copy. The decision goes from cheap to costly: the file list first, then
 * ownership, then a fingerprint of the content compared with the one in the memory. Fingerprints
 * are taken over the meaning rather than the raw bytes, so the same paths, fragment or pixels
 * match even when another program wraps them differently. The caller passes in the memory, and
 * nothing here changes it.
 */
#include "clipboard/clipboard_content.h"

#include <algorithm>
#include <span>

#include "assets/picture_probe.h"
#include "clipboard/clipboard_hash.h"
#include "host/clipboard_formats.h"

namespace pw {
namespace {

bool offered(const std::vector<std::string>& targets, std::string_view target) {
    return std::find(targets.begin(), targets.end(), target) != targets.end();
}

std::optional<ClipboardPictureSize> png_header_size(std::string_view png) {
    MemorySource source(png);
    auto size = probe_png(source);
    if (!size) return std::nullopt;
    return ClipboardPictureSize{size->width, size->height};
}

// Text must be offered and readable, while the HTML is optional. Since the fragment is hashed
// along with the text, equal text with a different fragment counts as other content.
Result<std::optional<std::uint64_t>> text_fingerprint(const ClipboardCalls& calls) {
    const std::vector<std::string> targets = TRY(calls.targets());
    if (!offered(targets, kClipboardTextTarget)) return fail(std::string(clipboard_error::kNotAvailable));
    const std::string text = TRY(calls.read(std::string(kClipboardTextTarget)));
    // A fragment that cannot be read only makes it absent.
    std::optional<std::string> fragment;
    if (offered(targets, kClipboardHtmlTarget)) {
        if (auto html = calls.read(std::string(kClipboardHtmlTarget))) fragment = fragment_of_clipboard_html(*html);
    }
    return hash_clipboard_text(text, fragment);
}

Result<std::optional<std::uint64_t>> picture_fingerprint(const ClipboardCalls& calls,
                                                         const std::optional<PictureExpectation>& expected) {
    const std::string png = TRY(calls.read(std::string(kClipboardPngTarget)));
    // Equal PNG bytes mean equal pixels, so the known fingerprint is returned without a decode.
    if (expected && expected->png_hash && hash_clipboard_bytes(png) == *expected->png_hash) {
        return expected->fingerprint;
    }
    // Compares sizes from the header alone: 20 by 41 against an expected 20 by 40 ends here. The
    // empty result means "not the copy" and is no error; a header that cannot be read ends the
    // same way.
    if (expected && expected->size && png_header_size(png) != expected->size) return std::optional<std::uint64_t>();
    Pixels pixels = TRY(decode_rgba(png, kStoredPictureLimits));
    return hash_clipboard_picture(pixels.width, pixels.height, pixels.data);
}

}  // namespace

std::vector<ClipboardOffer> text_offers(std::string_view text, std::string_view html) {
    return {{std::string(kClipboardTextTarget), std::string(text)},
            {std::string(kClipboardHtmlTarget), clipboard_html_of_fragment(html)}};
}

std::vector<ClipboardOffer> file_offers(const std::vector<std::string>& paths) {
    return {{std::string(kClipboardGnomeFilesTarget), gnome_copied_files_of_paths(paths)},
            {std::string(kClipboardUriListTarget), uri_list_of_paths(paths)},
            {std::string(kClipboardTextTarget), text_of_paths(paths)}};
}

Result<std::optional<std::vector<std::string>>> read_clipboard_files(const ClipboardCalls& calls) {
    const std::vector<std::string> targets = TRY(calls.targets());
    if (offered(targets, kClipboardGnomeFilesTarget)) {
        const std::string data = TRY(calls.read(std::string(kClipboardGnomeFilesTarget)));
        // A GNOME list that yields no paths does not end the search; the URI list gets its turn.
        if (auto paths = gnome_copied_files_paths(data)) return paths;
    }
    if (offered(targets, kClipboardUriListTarget)) {
        const std::string data = TRY(calls.read(std::string(kClipboardUriListTarget)));
        return uri_list_paths(data);
    }
    return std::optional<std::vector<std::string>>();
}

// Any kind other than "text" and "files" is read as a picture, so callers must pass a kind that
// has been checked.
Result<std::optional<std::uint64_t>> clipboard_fingerprint(const ClipboardCalls& calls, std::string_view kind,
                                                           const std::optional<PictureExpectation>& expected) {
    if (kind == "text") return text_fingerprint(calls);
    if (kind == "files") {
        auto paths = TRY(read_clipboard_files(calls));
        if (!paths) return fail(std::string(clipboard_error::kNotAvailable));
        return hash_clipboard_files(*paths);
    }
    return picture_fingerprint(calls, expected);
}

Result<ClipboardContent> read_clipboard_content(const ClipboardCalls& calls, const ClipboardMemory* memory) {
    auto files = TRY(read_clipboard_files(calls));
    // Files win over a remembered text or picture copy, and an empty list counts as no files.
    if (files && !files->empty()) {
        if (memory && memory->kind == "files" && memory->fingerprint == hash_clipboard_files(*files)) {
            return OwnItems{memory->items};
        }
        return ClipboardFiles{std::move(*files)};
    }
    // With no files on the clipboard, a remembered file copy cannot be what it holds.
    if (!memory || memory->kind == "files") return NothingUsable{};
    // Still the owner since the copy: the content is what the copy wrote, and
    // reading a picture back would cost a full decode for the same answer.
    if (auto ours = calls.still_ours(); ours && *ours) return OwnItems{memory->items};
    auto fingerprint = clipboard_fingerprint(
        calls, memory->kind, PictureExpectation{memory->picture, memory->png_hash, memory->fingerprint});
    // Three conditions in turn: the read worked, it gave a fingerprint, and the two are equal. A
    // failed read here means nothing usable, whereas a failed read of the file list above is
    // returned as an error.
    if (fingerprint && *fingerprint && **fingerprint == memory->fingerprint) return OwnItems{memory->items};
    return NothingUsable{};
}

}  // namespace pw
