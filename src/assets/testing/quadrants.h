#pragma once
// A picture whose four quarters differ (red, green / blue, white) and is wider
// than high, so every turn and mirror shows; and the EXIF blocks that name
// an orientation, in each container's form.

#include <cstdint>
#include <string>

#include "assets/picture_decode.h"

namespace pw::testing {

struct Rgb {
    std::uint8_t r, g, b;
};
inline constexpr Rgb kTopLeft{230, 20, 20}, kTopRight{20, 200, 20}, kBottomLeft{20, 20, 230},
    kBottomRight{240, 240, 240};

inline Pixels quadrants(std::uint32_t width = 32, std::uint32_t height = 16) {
    Pixels p;
    p.width = width;
    p.height = height;
    p.channels = 4;
    p.data.resize(std::size_t{width} * height * 4);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            const bool top = y < height / 2, left = x < width / 2;
            const Rgb c = top ? (left ? kTopLeft : kTopRight) : (left ? kBottomLeft : kBottomRight);
            std::uint8_t* px = &p.data[(std::size_t{y} * width + x) * 4];
            px[0] = c.r;
            px[1] = c.g;
            px[2] = c.b;
            px[3] = 255;
        }
    }
    return p;
}

inline bool near(const Pixels& p, std::uint32_t x, std::uint32_t y, Rgb c) {
    const std::uint8_t* px = &p.data[(std::size_t{y} * p.width + x) * p.channels];
    auto close = [](int a, int b) { return a - b < 40 && b - a < 40; };
    return close(px[0], c.r) && close(px[1], c.g) && close(px[2], c.b);
}

// A TIFF block (little-endian) with one Orientation entry.
inline std::string orientation_tiff(int orientation) {
    std::string t("II\x2a\x00\x08\x00\x00\x00", 8);
    const unsigned char entry[] = {1, 0, 0x12, 1, 3, 0, 1, 0, 0, 0, static_cast<unsigned char>(orientation), 0, 0, 0,
                                   0, 0, 0, 0};
    t.append(reinterpret_cast<const char*>(entry), sizeof entry);
    return t;
}

}  // namespace pw::testing
