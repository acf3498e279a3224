/*
 * Works in two passes: escapes first become raw bytes, then the whole result is checked as UTF-8,
 * so a character spread over several escapes is judged complete.
 */
#include "core/percent_decode.h"

#include "core/utf8.h"

namespace pw {
namespace {

std::string replace_invalid_utf8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        size_t len = utf8_sequence_length(s, i);
        if (len == 0) {
            out += "\xEF\xBF\xBD";
            // Advancing one byte gives each bad byte its own U+FFFD: E5 BE yields two.
            ++i;
        } else {
            out.append(s.substr(i, len));
            i += len;
        }
    }
    return out;
}

}  // namespace

int hex_digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string percent_decode_path(std::string_view path) {
    std::string bytes;
    bytes.reserve(path.size());
    for (size_t i = 0; i < path.size(); ++i) {
        // Both digits must exist: "%41" has size 3, so i + 2 = 2 just fits.
        if (path[i] == '%' && i + 2 < path.size()) {
            int hi = hex_digit_value(path[i + 1]);
            int lo = hex_digit_value(path[i + 2]);
            if (hi >= 0 && lo >= 0) {
                bytes += static_cast<char>(hi * 16 + lo);
                // Decoded output is not scanned again: "%2541" gives "%41".
                i += 2;
                continue;
            }
        }
        bytes += path[i];
    }
    return replace_invalid_utf8(bytes);
}

}  // namespace pw
