#pragma once
// Strict UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF.

#include <cstddef>
#include <string_view>

namespace pw {

// The length of the well-formed sequence that starts at text[at], or 0 when
// none starts there. `at` must be inside the text.
std::size_t utf8_sequence_length(std::string_view text, std::size_t at);

bool is_valid_utf8(std::string_view text);

}  // namespace pw
