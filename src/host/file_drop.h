#pragma once
// What a drag from another program names as files. A file manager offers
// local files as a "text/uri-list" or as GNOME's "x-special/gnome-copied-files"
// (the same list after a line saying "copy" or "cut"); WebKit hands the page
// nothing of them, so the window takes such drags itself.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pw {

enum class DropFormat { UriList, GnomeCopiedFiles };

// The drag targets the window takes, by their X atom names.
inline constexpr std::string_view kUriListTarget = "text/uri-list";
inline constexpr std::string_view kGnomeCopiedFilesTarget = "x-special/gnome-copied-files";

// The absolute paths the data names, in order, when every entry is a local
// file: URI (no host or "localhost") whose path is UTF-8 without NUL bytes.
// Anything else (a web address, a remote host, no entry at all) gives none,
// and the drag stays the page's.
std::optional<std::vector<std::string>> local_paths_of_drop(DropFormat format, std::string_view data);

// The path of one local file: URI, or none.
std::optional<std::string> local_path_of_file_uri(std::string_view uri);

}  // namespace pw
