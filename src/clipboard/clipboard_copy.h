#pragma once
// The copy of a canvas selection to the system clipboard: the checks of the
// selection, the media files of a "files" copy, the stored picture of an
// "image" copy, and the write that records the ClipboardMemory.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "assets/picture_decode.h"
#include "clipboard/clipboard_line.h"
#include "clipboard/clipboard_memory.h"
#include "commands/app_state.h"
#include "core/json.h"
#include "core/result.h"

namespace pw {

namespace clipboard_message {
inline constexpr std::string_view kInvalidSelection = "Invalid clipboard selection";
inline constexpr std::string_view kInvalidFormat = "Invalid clipboard format";
inline constexpr std::string_view kImageTooLarge = "Clipboard image too large";
inline constexpr std::string_view kOnlyMedia = "Only media can be copied as files";
inline constexpr std::string_view kMissingAsset = "Missing asset";
inline constexpr std::string_view kPoisoned = "poisoned lock: another task failed inside";
}  // namespace clipboard_message

inline constexpr std::size_t kMaxClipboardItems = 10'000;
inline constexpr std::size_t kMaxClipboardPngText = 89'478'488;  // the base64 length of 64 MiB
inline constexpr std::size_t kMaxClipboardPngBytes = 64ULL << 20;

// 1 to 10,000 items that make a valid canvas.
Result<void> prepare_clipboard_selection(const Json& items);

// The final path (links resolved) of every item's media file, in order,
// duplicates kept.
Result<std::vector<std::string>> collect_copy_media_files(const Json& items, const std::filesystem::path& media_folder);

// One stored picture, upright, as 8-bit RGBA within the stored-picture limits.
Result<Pixels> decode_stored_picture(const std::filesystem::path& media_folder, std::string_view asset_id);

// What a write puts on the clipboard, made before any lock is taken.
struct ClipboardWrite {
    std::string kind;
    std::vector<ClipboardOffer> offers;
    // A picture's size and the fingerprint of its pixels, known from the pixels
    // themselves: the PNG holds them losslessly.
    std::optional<ClipboardPictureSize> picture;
    std::optional<std::uint64_t> picture_fingerprint;
    std::optional<std::uint64_t> png_hash;
};

ClipboardWrite text_write(std::string_view text, std::string_view html);
ClipboardWrite files_write(const std::vector<std::string>& paths);
// Encodes the picture (a fast PNG) and frees its pixels.
Result<ClipboardWrite> picture_write(Pixels pixels);
// The web UI's PNG: at most 64 MiB, PNG only, within the sent-picture limits.
Result<ClipboardWrite> sent_picture_write(std::string_view png);

// Inside the session and clipboard-memory locks: writes the content and sets
// the memory from a fingerprint of what the clipboard then holds, or drops it
// when that cannot be taken. Kinds other than the three fail here.
// The offers move to the clipboard: a picture's PNG is held once.
Result<void> write_clipboard(const ClipboardCalls& calls, ClipboardSlot& slot, const Json& items,
                             ClipboardWrite write);

}  // namespace pw
