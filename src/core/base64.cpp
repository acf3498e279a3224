/*
 * Encodes through OpenSSL and decodes by hand, since the decoder must refuse text that is not
 * canonical. Both encoders share append_base64, while base64_decode looks up each character with
 * base64_value and rebuilds three bytes from four digits.
 */
#include "core/base64.h"

#include <openssl/evp.h>

#include <cstdint>

namespace pw {

std::string base64_encode(std::string_view bytes) {
    std::string out;
    append_base64(out, bytes);
    return out;
}

void append_base64(std::string& out, std::string_view bytes) {
    if (bytes.empty()) return;
    const std::size_t at = out.size();
    // Every started group of three bytes takes four characters: 4 bytes give (4 + 2) / 3 = 2
    // groups, so 8. EVP_EncodeBlock also writes a closing zero, which lands on the string's own
    // terminator.
    out.resize(at + 4 * ((bytes.size() + 2) / 3));
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data() + at),
                                        reinterpret_cast<const unsigned char*>(bytes.data()),
                                        static_cast<int>(bytes.size()));
    out.resize(at + static_cast<std::size_t>(written));
}

namespace {

int base64_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

std::optional<std::string> base64_decode(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::size_t padding = 0;
    while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t at = 0; at < text.size(); at += 4) {
        const bool last = at + 4 == text.size();
        const std::size_t digits = last ? 4 - padding : 4;
        std::uint32_t group = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            int v = 0;
            // Padding positions count as zero bits. Any other "=" reaches base64_value and is
            // refused.
            if (k < digits) {
                v = base64_value(text[at + k]);
                if (v < 0) return std::nullopt;
            }
            group = (group << 6) | static_cast<std::uint32_t>(v);
        }
        out += static_cast<char>(group >> 16);
        if (digits >= 3) out += static_cast<char>((group >> 8) & 0xFF);
        if (digits == 4) out += static_cast<char>(group & 0xFF);
        // In "Zh==" the digits 25 and 33 make the group 0x661000; the leftover 0x1000 belongs to
        // no byte, so the text is refused.
        if ((digits == 2 && (group & 0xFFFF) != 0) || (digits == 3 && (group & 0xFF) != 0)) return std::nullopt;
    }
    return out;
}

}  // namespace pw
