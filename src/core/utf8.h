#pragma once
// Strict UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF.

#include <string_view>

namespace pw {

bool is_valid_utf8(std::string_view text);

}  // namespace pw
