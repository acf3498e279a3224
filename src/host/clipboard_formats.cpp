/*
 * Reads clipboard bytes into an HTML fragment or a list of local paths, and builds the same forms
 * from a fragment or from paths. HTML is first brought to UTF-8, then loses the charset prefix,
 * then everything outside the fragment markers. A file list is cut into lines, and
 * local_path_of_file_uri decides for each candidate line whether it names a local file. The
 * readers answer none, not an empty list, when nothing usable is found. No state is kept between
 * calls.
 */
#include "host/clipboard_formats.h"

#include <cstdint>

#include "core/utf8.h"
#include "host/file_drop.h"

namespace pw {
namespace {

constexpr std::string_view kStartMarker = "<!--StartFragment-->";
constexpr std::string_view kEndMarker = "<!--EndFragment-->";

// Writes one code point as one to four UTF-8 bytes: U+7C97 becomes E7 B2 97. The caller must have
// ruled out surrogates and values above 0x10FFFF, as nothing is checked here.
void append_utf8(std::string& out, std::uint32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// UTF-16 after its byte-order mark; an odd length or a lone surrogate makes
// the whole text unusable.
std::optional<std::string> utf8_of_utf16(std::string_view data, bool little) {
    if (data.size() % 2 != 0) return std::nullopt;
    // The bytes pass through uint8_t because a signed char of 0x80 or more would spread its sign
    // over the other half. Little endian 87 65 gives 0x6587.
    auto unit = [&](std::size_t i) {
        const auto a = static_cast<std::uint8_t>(data[i]), b = static_cast<std::uint8_t>(data[i + 1]);
        return static_cast<std::uint32_t>(little ? (b << 8 | a) : (a << 8 | b));
    };
    std::string out;
    // A first guess only: a two-byte unit can become three bytes of UTF-8, so the string may still
    // grow.
    out.reserve(data.size());
    for (std::size_t i = 0; i < data.size(); i += 2) {
        std::uint32_t code = unit(i);
        if (code >= 0xD800 && code <= 0xDBFF) {
            // A high surrogate needs its partner's two bytes as well; the test also keeps unit(i +
            // 2) inside the data.
            if (i + 4 > data.size()) return std::nullopt;
            const std::uint32_t low = unit(i + 2);
            if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
            // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
            // 0x1F600.
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
            i += 2;
        } else if (code >= 0xDC00 && code <= 0xDFFF) {
            return std::nullopt;
        }
        append_utf8(out, code);
    }
    return out;
}

// The byte-order mark alone picks the encoding; without one the bytes must be valid UTF-8. The
// mark is cut off first, or it would stay in the text as a character.
std::optional<std::string> decoded_html(std::string_view data) {
    if (data.starts_with("\xFF\xFE")) return utf8_of_utf16(data.substr(2), true);
    if (data.starts_with("\xFE\xFF")) return utf8_of_utf16(data.substr(2), false);
    if (data.starts_with("\xEF\xBB\xBF")) data.remove_prefix(3);
    if (!is_valid_utf8(data)) return std::nullopt;
    return std::string(data);
}

// The lines are views into the data, which must outlive them. A newline at the very end adds no
// empty last line, and empty data gives no lines.
std::vector<std::string_view> clipboard_lines(std::string_view data) {
    std::vector<std::string_view> lines;
    while (!data.empty()) {
        const std::size_t end = data.find('\n');
        std::string_view line = data.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // Some owners end the data with a NUL byte.
        while (!line.empty() && line.back() == '\0') line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        data.remove_prefix(end + 1);
    }
    return lines;
}

// Entries that name no local file are passed over, where local_paths_of_drop would refuse the
// whole list. `first` skips an action line, and `comments` says whether "#" lines are left out
// unread.
std::optional<std::vector<std::string>> local_paths(const std::vector<std::string_view>& lines, std::size_t first,
                                                    bool comments) {
    std::vector<std::string> paths;
    for (std::size_t i = first; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        if (line.empty() || (comments && line.front() == '#')) continue;
        if (auto path = local_path_of_file_uri(line)) paths.push_back(std::move(*path));
    }
    if (paths.empty()) return std::nullopt;
    return paths;
}

// "/" counts as unreserved so that a path keeps its separators; bytes from 0x80 up fall outside
// the ranges and get escaped.
bool unreserved(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~' || c == '/';
}

}  // namespace

std::string clipboard_html_of_fragment(std::string_view fragment) {
    return std::string(kClipboardHtmlPrefix) + std::string(fragment);
}

std::optional<std::string> fragment_of_clipboard_html(std::string_view data) {
    auto text = decoded_html(data);
    if (!text) return std::nullopt;
    // A view into `text`, so the result has to be copied out before returning.
    std::string_view html = *text;
    if (html.starts_with(kClipboardHtmlPrefix)) html.remove_prefix(kClipboardHtmlPrefix.size());
    const std::size_t start = html.find(kStartMarker);
    if (start != std::string_view::npos) {
        const std::size_t from = start + kStartMarker.size();
        // The search starts behind the start marker, so an end marker in front of it is not taken.
        // Without a proper pair the whole text is kept.
        const std::size_t end = html.find(kEndMarker, from);
        if (end != std::string_view::npos) html = html.substr(from, end - from);
    }
    return std::string(html);
}

std::string file_uri_of_path(std::string_view path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string uri = "file://";
    for (const char ch : path) {
        // Unsigned, as a negative char would index outside kHex. The byte 0xC3 becomes "%C3".
        const auto c = static_cast<unsigned char>(ch);
        if (unreserved(c)) {
            uri += ch;
        } else {
            uri += '%';
            uri += kHex[c >> 4];
            uri += kHex[c & 15];
        }
    }
    return uri;
}

std::string gnome_copied_files_of_paths(const std::vector<std::string>& paths) {
    std::string out = "copy";
    // The newline goes before each URI, so the list ends without one.
    for (const std::string& path : paths) out += "\n" + file_uri_of_path(path);
    return out;
}

std::string uri_list_of_paths(const std::vector<std::string>& paths) {
    std::string out;
    for (const std::string& path : paths) out += file_uri_of_path(path) + "\r\n";
    return out;
}

std::string text_of_paths(const std::vector<std::string>& paths) {
    std::string out;
    for (const std::string& path : paths) {
        if (!out.empty()) out += '\n';
        out += path;
    }
    return out;
}

std::optional<std::vector<std::string>> gnome_copied_files_paths(std::string_view data) {
    const std::vector<std::string_view> lines = clipboard_lines(data);
    // The action must match exactly and must be there, while a drop also accepts a list without
    // it.
    if (lines.empty() || (lines[0] != "copy" && lines[0] != "cut")) return std::nullopt;
    return local_paths(lines, 1, false);
}

std::optional<std::vector<std::string>> uri_list_paths(std::string_view data) {
    return local_paths(clipboard_lines(data), 0, true);
}

}  // namespace pw
