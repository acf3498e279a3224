#pragma once
// What the program puts on the system clipboard for each kind of copy, and
// what it reads back: the file list, the HTML fragment, the fingerprint of the
// current content, and whether that content is the program's own last copy.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "assets/picture_decode.h"
#include "clipboard/clipboard_line.h"
#include "clipboard/clipboard_memory.h"
#include "core/json.h"
#include "core/result.h"

namespace pw {

// The text targets, then text/html with the UTF-8 mark before the fragment.
std::vector<ClipboardOffer> text_offers(std::string_view text, std::string_view html);
// A file manager's copy: GNOME's list, the URI list and the paths as text.
std::vector<ClipboardOffer> file_offers(const std::vector<std::string>& paths);

// The clipboard's file list: GNOME's list when offered, else the file: entries
// of the URI list; none without either or without a local file in it.
Result<std::optional<std::vector<std::string>>> read_clipboard_files(const ClipboardCalls& calls);

// The fingerprint of what the clipboard holds now, read as `kind`. A picture
// whose PNG header names another size than `expected` answers none without
// being decoded: it cannot be the copy.
Result<std::optional<std::uint64_t>> clipboard_fingerprint(const ClipboardCalls& calls, std::string_view kind,
                                                           std::optional<ClipboardPictureSize> expected = std::nullopt);

struct OwnItems {
    Json items;
};
struct ClipboardFiles {
    std::vector<std::string> paths;
};
struct NothingUsable {};
using ClipboardContent = std::variant<OwnItems, ClipboardFiles, NothingUsable>;

// The program's own copy when the clipboard still holds it, else the files on
// it, else nothing. Never changes the memory.
Result<ClipboardContent> read_clipboard_content(const ClipboardCalls& calls, const ClipboardMemory* memory);

}  // namespace pw
