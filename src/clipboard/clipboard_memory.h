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
    // A picture's size, compared before another program's picture is decoded.
    std::optional<ClipboardPictureSize> picture;
};

}  // namespace pw
