#pragma once
// The record of the program's last copy to the system clipboard, kept in
// memory only (AppState's clipboard slot) for as long as the workspace
// generation it was made under lasts.

#include <cstdint>
#include <optional>
#include <string>

#include "core/json.h"

namespace pw {

struct ClipboardPictureSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const ClipboardPictureSize&) const = default;
};

struct ClipboardMemory {
    std::string kind;  // "text", "files" or "image"
    std::uint64_t fingerprint = 0;
    Json items;  // exactly as the copy received them
    // A picture's size, compared before another program's picture is decoded,
    // and a hash of the PNG bytes the copy offered: the same bytes offered again
    // (by a clipboard manager, say) are the same pixels, with no decode at all.
    std::optional<ClipboardPictureSize> picture;
    std::optional<std::uint64_t> png_hash;
};

}  // namespace pw
