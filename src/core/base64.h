#pragma once
// Standard base64 (RFC 4648 section 4: "+", "/", padded with "=").

#include <optional>
#include <string>
#include <string_view>

namespace pw {

std::string base64_encode(std::string_view bytes);
// Appends the encoding to `out`, written in place.
void append_base64(std::string& out, std::string_view bytes);

// Strict: a length that is a multiple of four, "=" only as the padding at the
// end, no other character and no stray bits in the last group. None otherwise.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace pw
