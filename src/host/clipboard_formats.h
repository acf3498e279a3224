#pragma once
// The bytes of the clipboard forms other Linux programs speak: HTML marked
// as UTF-8 for browsers and editors, and the file list of a file manager.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pw {

// What browsers put before a copied fragment, so a reader takes it as UTF-8.
inline constexpr std::string_view kClipboardHtmlPrefix = "<meta charset=\"utf-8\">";

std::string clipboard_html_of_fragment(std::string_view fragment);

// The fragment of clipboard HTML: UTF-8, or UTF-16 of either order with a
// byte-order mark; the charset prefix dropped; the part between
// "<!--StartFragment-->" and "<!--EndFragment-->" when both are there in
// that order. None for text that is not well-formed in its encoding.
std::optional<std::string> fragment_of_clipboard_html(std::string_view data);

// A file manager's copy of the paths: "copy" and one file: URI a line.
// "copy", never "cut": a file manager pasting a cut moves the file away.
std::string gnome_copied_files_of_paths(const std::vector<std::string>& paths);
// RFC 2483: one URI a line, each line ended by CR LF.
std::string uri_list_of_paths(const std::vector<std::string>& paths);
// The paths as text, one a line, for programs that take only text.
std::string text_of_paths(const std::vector<std::string>& paths);
// The file: URI of an absolute path, every byte outside the unreserved set
// and "/" escaped.
std::string file_uri_of_path(std::string_view path);

// The local files a list names, in order, leaving out every entry that is not
// a local file: URI. A GNOME list must begin with "copy" or "cut". None when
// no entry names a local file.
std::optional<std::vector<std::string>> gnome_copied_files_paths(std::string_view data);
std::optional<std::vector<std::string>> uri_list_paths(std::string_view data);

}  // namespace pw
