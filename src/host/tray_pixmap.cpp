/*
 * Checks that the given rows can hold the stated size, then copies them pixel by pixel into a
 * tightly packed buffer with alpha first. The copy loop relies on those checks and tests no bounds
 * itself.
 */
#include "host/tray.h"

#include <cstddef>

namespace pw {

Result<TrayPixmap> tray_pixmap_from_rgba(std::string_view pixels, int width, int height, int stride,
                                         bool has_alpha) {
    const std::size_t channels = has_alpha ? 4 : 3;
    // The sign tests come first because a negative int cast to size_t turns huge and would pass
    // the comparison.
    if (width <= 0 || height <= 0 || stride < 0 || std::size_t(stride) < std::size_t(width) * channels) {
        return fail("the icon's size does not fit its rows");
    }
    // The last row may end right after its last pixel, without padding.
    const std::size_t needed = std::size_t(stride) * std::size_t(height - 1) + std::size_t(width) * channels;
    // For 2x2 RGBA with a stride of 10, 10 + 8 = 18 bytes are enough.
    if (pixels.size() < needed) return fail("the icon's pixels are shorter than its size");

    TrayPixmap pixmap{width, height, std::string(std::size_t(width) * std::size_t(height) * 4, '\0')};
    char* out = pixmap.argb.data();
    for (int y = 0; y < height; ++y) {
        const char* row = pixels.data() + std::size_t(stride) * std::size_t(y);
        for (int x = 0; x < width; ++x) {
            const char* px = row + std::size_t(x) * channels;
            *out++ = has_alpha ? px[3] : char(0xff);
            *out++ = px[0];
            *out++ = px[1];
            *out++ = px[2];
        }
    }
    return pixmap;
}

}  // namespace pw
