#pragma once
// Which media files the program accepts, how they are stored and typed, and
// which asset ids (media file names) may come in from outside.

#include <optional>
#include <string_view>

namespace pw {

struct MediaType {
    std::string_view stored_extension;
    std::string_view mime;

    bool operator==(const MediaType&) const = default;
};

// By the extension of the final path component, ASCII-lower-cased; a name
// without one, or whose only "." is its first character, has none.
std::optional<MediaType> media_type_for_extension(std::string_view file_name);

// 1 to 180 bytes of ASCII letters, digits, ".", "_" and "-", not starting with
// ".". Neither an extension nor the UUID form is required.
bool is_valid_asset_id(std::string_view id);

}  // namespace pw
