/*
 * Checks the conversion to ARGB on tiny images with distinct byte values, so a swapped channel or
 * a wrong row start shows up in the result. The last test covers sizes that must be refused.
 */
#include <gtest/gtest.h>

#include "host/tray.h"

namespace pw {
namespace {

// The second row starts at byte 10, after the "PP" filler; a P in the output would mean padding
// was read as pixels.
TEST(TrayPixmap, PutsAlphaFirstAndSkipsRowPadding) {
    // 2x2 RGBA with two padding bytes after each row.
    const std::string rgba("\x01\x02\x03\x04\x05\x06\x07\x08PP\x09\x0a\x0b\x0c\x0d\x0e\x0f\x10PP", 20);
    auto pixmap = tray_pixmap_from_rgba(rgba, 2, 2, 10, true);
    ASSERT_TRUE(pixmap) << pixmap.error().text;
    EXPECT_EQ(pixmap->width, 2);
    EXPECT_EQ(pixmap->height, 2);
    EXPECT_EQ(pixmap->argb, std::string("\x04\x01\x02\x03\x08\x05\x06\x07\x0c\x09\x0a\x0b\x10\x0d\x0e\x0f", 16));
}

// Needs 5 + 3 = 8 bytes, exactly what is given, and expects 0xff as the alpha of each pixel.
TEST(TrayPixmap, OpaqueWithoutAlphaAndTheLastRowUnpadded) {
    const std::string rgb("\x01\x02\x03XX\x04\x05\x06", 8);
    auto pixmap = tray_pixmap_from_rgba(rgb, 1, 2, 5, false);
    ASSERT_TRUE(pixmap) << pixmap.error().text;
    EXPECT_EQ(pixmap->argb, std::string("\xff\x01\x02\x03\xff\x04\x05\x06", 8));
}

TEST(TrayPixmap, RefusesRowsThatCannotHoldTheSize) {
    struct Case {
        std::size_t bytes;
        int width, height, stride;
    };
    // Each case breaks one condition of an otherwise valid 2x2 image, which at stride 8 needs 16
    // bytes.
    const Case cases[] = {
        {16, 2, 2, 7},   // stride shorter than a row
        {15, 2, 2, 8},   // one byte missing
        {16, 0, 2, 8},   // no width
        {16, 2, -1, 8},  // negative height
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(tray_pixmap_from_rgba(std::string(c.bytes, 'x'), c.width, c.height, c.stride, true))
            << c.width << "x" << c.height << " stride " << c.stride;
    }
}

}  // namespace
}  // namespace pw
