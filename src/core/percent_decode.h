#pragma once
// Request paths of the app origin, the IPC scheme and the web edition arrive
// percent-encoded.

#include <string>
#include <string_view>

namespace pw {

// The value of one hexadecimal digit, or -1 for any other character.
int hex_digit_value(char c);

// Decodes %XX escapes of a request path. A "%" not followed by two hex digits
// stays as it is; decoded bytes that are not UTF-8 become U+FFFD.
std::string percent_decode_path(std::string_view path);

}  // namespace pw
