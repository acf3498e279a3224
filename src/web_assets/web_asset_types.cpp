/*
 * Picks a media type from a file's name and, failing that, from its bytes. The extension is cut
 * from the last path segment and looked up in a fixed table without regard to ASCII case; the
 * content is read only when no row matches. The result views a string literal, so it outlives both
 * arguments.
 */
#include "web_assets/web_asset_types.h"

#include <array>
#include <utility>

namespace pw {
namespace {

// The size must follow the rows: too many fail to compile, too few leave empty pairs, and a name
// without an extension would then match one and get an empty type.
constexpr std::array<std::pair<std::string_view, std::string_view>, 20> kByExtension{{
    {"html", "text/html"},
    {"htm", "text/html"},
    {"js", "text/javascript"},
    {"mjs", "text/javascript"},
    {"css", "text/css"},
    {"json", "application/json"},
    {"map", "application/json"},
    {"txt", "text/plain"},
    {"svg", "image/svg+xml"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"webp", "image/webp"},
    {"ico", "image/x-icon"},
    {"woff2", "font/woff2"},
    {"woff", "font/woff"},
    {"ttf", "font/ttf"},
    {"wasm", "application/wasm"},
    {"webmanifest", "application/manifest+json"},
}};

std::string_view extension_of(std::string_view path) {
    auto slash = path.rfind('/');
    auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    auto dot = name.rfind('.');
    // A leading dot belongs to the name, so ".env" has no extension, while "app.min.js" gives
    // "js".
    if (dot == std::string_view::npos || dot == 0) return {};
    return name.substr(dot + 1);
}

bool ascii_iequal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

bool is_utf8_text(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c == 0) return false;
        // The lead byte gives the sequence length: 0xE5 >> 4 is 0xE, so three bytes. A stray
        // continuation byte such as 0x80 gives 0 and is refused.
        size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        if (len == 0 || i + len > s.size()) return false;
        for (size_t k = 1; k < len; ++k) {
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        }
        i += len;
    }
    return true;
}

}  // namespace

std::string_view web_asset_media_type(std::string_view path, std::string_view content) {
    auto ext = extension_of(path);
    for (const auto& [known, type] : kByExtension) {
        if (ascii_iequal(ext, known)) return type;
    }
    return is_utf8_text(content) ? "text/plain" : "application/octet-stream";
}

}  // namespace pw
