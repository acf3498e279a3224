/*
 * Maps a file name to its stored extension and MIME type through a fixed table, and separately
 * checks the bytes of an asset id. Neither function touches the file system or keeps state, and
 * the id check does not consult the table.
 */
#include "storage/media_table.h"

#include <array>
#include <string>

namespace pw {
namespace {

struct MediaRow {
    std::string_view accepted;
    MediaType type;
};

// Keys must be lower case, since the lookup folds only the name. The size must equal the number of
// rows: a spare row would have an empty key and match a name such as "x.".
constexpr std::array<MediaRow, 20> kMediaTable{{
    {"png", {"png", "image/png"}},
    {"jpg", {"jpg", "image/jpeg"}},
    {"jpeg", {"jpg", "image/jpeg"}},
    {"gif", {"gif", "image/gif"}},
    {"bmp", {"bmp", "image/bmp"}},
    {"webp", {"webp", "image/webp"}},
    {"avif", {"avif", "image/avif"}},
    {"mp4", {"mp4", "video/mp4"}},
    {"m4v", {"m4v", "video/mp4"}},
    {"mov", {"mov", "video/quicktime"}},
    {"webm", {"webm", "video/webm"}},
    {"ogv", {"ogv", "video/ogg"}},
    {"mp3", {"mp3", "audio/mpeg"}},
    {"wav", {"wav", "audio/wav"}},
    {"m4a", {"m4a", "audio/mp4"}},
    {"aac", {"aac", "audio/aac"}},
    {"ogg", {"ogg", "audio/ogg"}},
    {"oga", {"ogg", "audio/ogg"}},
    {"opus", {"opus", "audio/ogg"}},
    {"flac", {"flac", "audio/flac"}},
}};

bool is_id_byte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '.' || c == '_' || c == '-';
}

}  // namespace

std::optional<MediaType> media_type_for_extension(std::string_view file_name) {
    if (const auto slash = file_name.rfind('/'); slash != std::string_view::npos) {
        file_name.remove_prefix(slash + 1);
    }
    const auto dot = file_name.rfind('.');
    // A dot at index 0 marks a hidden name, so ".png" has no type, while "..png" has its last dot
    // at 1 and reads as png.
    if (dot == std::string_view::npos || dot == 0) {
        return std::nullopt;
    }
    const auto extension = file_name.substr(dot + 1);
    // This bound has to grow if a row with a longer key is added.
    if (extension.size() > 4) {
        return std::nullopt;  // longer than any row
    }
    // Only A-Z are folded: other bytes (non-ASCII included) never match a row.
    std::string lower(extension);
    for (auto& c : lower) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    for (const auto& row : kMediaTable) {
        if (row.accepted == lower) {
            return row.type;
        }
    }
    return std::nullopt;
}

bool is_valid_asset_id(std::string_view id) {
    if (id.empty() || id.size() > 180 || id.front() == '.') {
        return false;
    }
    for (const char c : id) {
        if (!is_id_byte(c)) {
            return false;
        }
    }
    return true;
}

}  // namespace pw
