#pragma once
// Pictures made in the test itself: a JPEG whose left half is red and right
// half blue (so a turn shows in the pixels), and the EXIF block that names an
// orientation.

#include <cstdint>
#include <string>

#include "assets/picture_decode.h"

namespace pw::testing {

inline Pixels halves(std::uint32_t width, std::uint32_t height, std::uint32_t channels = 3) {
    Pixels p;
    p.width = width;
    p.height = height;
    p.channels = channels;
    p.data.resize(std::size_t{width} * height * channels);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            std::uint8_t* px = &p.data[(std::size_t{y} * width + x) * channels];
            const bool left = x < width / 2;
            px[0] = left ? 220 : 20;
            px[1] = 30;
            px[2] = left ? 20 : 220;
            if (channels == 4) px[3] = 128;
        }
    }
    return p;
}

inline std::string halves_jpeg(std::uint32_t width, std::uint32_t height) {
    return encode_jpeg(halves(width, height), 90).value();
}

// The JPEG with an APP1 EXIF segment naming `orientation` right after SOI.
inline std::string with_orientation(const std::string& jpeg, int orientation, bool little_endian = true) {
    std::string tiff = little_endian ? std::string("II\x2a\x00\x08\x00\x00\x00", 8) : std::string("MM\x00\x2a\x00\x00\x00\x08", 8);
    auto u16 = [&](unsigned v) {
        if (little_endian) {
            tiff += static_cast<char>(v & 0xFF);
            tiff += static_cast<char>(v >> 8);
        } else {
            tiff += static_cast<char>(v >> 8);
            tiff += static_cast<char>(v & 0xFF);
        }
    };
    u16(1);       // one entry
    u16(0x0112);  // Orientation
    u16(3);       // SHORT
    u16(1);
    u16(0);       // count is 32 bits: high half
    u16(static_cast<unsigned>(orientation));
    u16(0);
    tiff += std::string(4, '\0');  // no next IFD
    if (!little_endian) {
        // count written as two big-endian halves: 0 then 1
        tiff[14] = 0; tiff[15] = 0; tiff[16] = 0; tiff[17] = 1;
    }
    const std::string payload = std::string("Exif\0\0", 6) + tiff;
    const std::size_t length = payload.size() + 2;
    std::string segment = "\xFF\xE1";
    segment += static_cast<char>(length >> 8);
    segment += static_cast<char>(length & 0xFF);
    return jpeg.substr(0, 2) + segment + payload + jpeg.substr(2);
}

}  // namespace pw::testing
