#pragma once

// Byte-wise text helpers for protocol text (HTTP headers, URLs, language
// tags): ASCII letters only, so a UTF-8 byte is never folded or split.

#include <string>
#include <string_view>
#include <vector>

namespace pw {

char ascii_lower(char c);
std::string ascii_lowercase(std::string_view text);
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);
bool starts_with_ignoring_ascii_case(std::string_view text, std::string_view prefix);

// Spaces and tabs, the blanks HTTP allows around a header value.
std::string_view trim_spaces_and_tabs(std::string_view text);

// Every part between separators, empty ones included: "a,,b" gives three.
std::vector<std::string_view> split_at(std::string_view text, std::string_view separator);

}  // namespace pw
