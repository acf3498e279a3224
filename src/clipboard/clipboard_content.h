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

// What a copied picture is known by, so another program's offer of it is told
// apart cheaply.
struct PictureExpectation {
    std::optional<ClipboardPictureSize> size;
    std::optional<std::uint64_t> png_hash;  // of the PNG bytes the copy offered
    std::uint64_t fingerprint = 0;          // of its pixels
};

// The fingerprint of what the clipboard holds now, read as `kind`. A picture
// whose PNG bytes are the copy's answers the copy's fingerprint undecoded; one
// whose header names another size answers none: it cannot be the copy.
Result<std::optional<std::uint64_t>> clipboard_fingerprint(const ClipboardCalls& calls, std::string_view kind,
                                                           const std::optional<PictureExpectation>& expected = {});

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
