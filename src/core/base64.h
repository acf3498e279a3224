#pragma once
// Standard base64 (RFC 4648 section 4: "+", "/", padded with "=").

#include <string>
#include <string_view>

namespace pw {

std::string base64_encode(std::string_view bytes);
// Appends the encoding to `out`, written in place.
void append_base64(std::string& out, std::string_view bytes);

}  // namespace pw
