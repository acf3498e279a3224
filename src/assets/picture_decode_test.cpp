/*
 * Builds small pictures in memory, runs them through the decoder and checks sizes, channel counts,
 * error texts and a few sampled pixels. Most pictures have one red half and one blue half, so a
 * pixel near an edge or corner shows whether the content was kept, mirrored or turned. Limits are
 * tested by rewriting the size in the header of a tiny valid file, which gives an oversized
 * picture without allocating one. The tests share no state and can run in any order.
 */
#include "assets/picture_decode.h"

#include <gtest/gtest.h>
#include <png.h>
#include <webp/encode.h>
#include <zlib.h>

#include "assets/png_encode.h"
#include "assets/testing/picture_fixtures.h"

namespace pw {
namespace {

using testing::halves;
using testing::halves_jpeg;
using testing::with_orientation;

// The wide thresholds leave room for JPEG loss, which an exact match would not. Stepping by
// `channels` lets it read RGB and RGBA alike; the caller must keep x and y inside the picture.
bool reddish(const Pixels& p, std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* px = &p.data[(std::size_t{y} * p.width + x) * p.channels];
    return px[0] > 150 && px[2] < 90;
}

TEST(PictureDecode, JpegDecodesAtTheSmallestDctScaleThatStillCoversTheSide) {
    const std::string jpeg = halves_jpeg(800, 600);
    struct Case {
        std::uint32_t wanted;
        std::uint32_t width;
        std::uint32_t height;
    };
    // 103 is within 3 percent of the 100 an eighth gives; 104 is not.
    const Case cases[] = {{50, 100, 75}, {100, 100, 75}, {103, 100, 75}, {104, 200, 150}, {250, 300, 225},
                          {700, 700, 525}, {800, 800, 600}, {5000, 800, 600}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wanted);
        auto pixels = decode_picture("jpg", jpeg, c.wanted);
        ASSERT_TRUE(pixels) << pixels.error().text;
        EXPECT_EQ(pixels->width, c.width);
        EXPECT_EQ(pixels->height, c.height);
        EXPECT_EQ(pixels->channels, 3u);
        EXPECT_TRUE(reddish(*pixels, 2, 2));
        // The right edge must not be red, or a decode that filled the whole picture with red would
        // pass.
        EXPECT_FALSE(reddish(*pixels, c.width - 3, 2));
    }
}

TEST(PictureDecode, ExifOrientationTurnsThePixelsUpright) {
    // Stored 80 x 40, left half red. Where red ends up once upright:
    struct Case {
        int orientation;
        std::uint32_t width;
        std::uint32_t height;
        bool red_at_top_left;
        bool red_at_bottom_right;
    };
    // Orientations 5 to 8 swap the axes, so 80 x 40 becomes 40 x 80. A vertical flip (4) leaves
    // the left half red, so it expects the same corners as 1.
    const Case cases[] = {
        {1, 80, 40, true, false}, {2, 80, 40, false, true}, {3, 80, 40, false, true}, {4, 80, 40, true, false},
        {5, 40, 80, true, false}, {6, 40, 80, true, false}, {7, 40, 80, false, true}, {8, 40, 80, false, true},
    };
    const std::string jpeg = halves_jpeg(80, 40);
    for (const Case& c : cases) {
        // TIFF blocks declare their own byte order, II for little-endian and MM for big-endian,
        // and both must give the same result.
        for (bool little : {true, false}) {
            SCOPED_TRACE(std::to_string(c.orientation) + (little ? " II" : " MM"));
            // Asking for 80, the stored long side, keeps the decode at full size: seven eighths
            // would give 70, below the 77.6 allowed.
            auto pixels = decode_picture("jpeg", with_orientation(jpeg, c.orientation, little), 80);
            ASSERT_TRUE(pixels) << pixels.error().text;
            EXPECT_EQ(pixels->width, c.width);
            EXPECT_EQ(pixels->height, c.height);
            EXPECT_EQ(reddish(*pixels, 3, 3), c.red_at_top_left);
            EXPECT_EQ(reddish(*pixels, c.width - 4, c.height - 4), c.red_at_bottom_right);
        }
    }
}

TEST(PictureDecode, ExifBlocksThatDoNotParseMeanUpright) {
    // In order: empty, cut off after the name, no valid byte order mark, and a directory offset of
    // 65535 far past the end. Explicit lengths are needed because the blocks contain zero bytes.
    const std::string cases[] = {
        "", "Exif", std::string("Exif\0\0XX", 8), std::string("Exif\0\0II\x2a\x00\xff\xff\x00\x00", 14),
        std::string("Exif\0\0II\x2a\x00\x08\x00\x00\x00\x05\x00", 16),  // five entries promised, none there
    };
    for (const std::string& block : cases) EXPECT_EQ(exif_orientation(block), 1);
}

// A PNG header naming another size: the IHDR's fields and CRC rewritten.
std::string png_claiming(std::uint32_t width, std::uint32_t height) {
    std::string png = encode_rgba_png(std::string(4, '\x7f'), 1, 1).value();
    // PNG stores integers big-endian, so the highest byte goes first.
    auto put32 = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) png[at + static_cast<std::size_t>(i)] = static_cast<char>(v >> (24 - 8 * i));
    };
    put32(16, width);
    put32(20, height);
    // The CRC covers the chunk type and its 13 data bytes, 17 in all from offset 12. With a stale
    // CRC the header itself would be rejected as corrupt and the size limit would never be
    // reached.
    const auto crc = crc32(0, reinterpret_cast<const Bytef*>(png.data() + 12), 17);
    put32(29, static_cast<std::uint32_t>(crc));
    return png;
}

// A JPEG whose SOF names another size.
std::string jpeg_claiming(std::uint16_t width, std::uint16_t height) {
    std::string jpeg = halves_jpeg(16, 16);
    // Finds the baseline frame marker, so the fixture must be a baseline JPEG. After the marker
    // come two length bytes and one precision byte, then height before width; JPEG has no checksum
    // to update.
    const auto sof = jpeg.find("\xFF\xC0");
    jpeg[sof + 5] = static_cast<char>(height >> 8);
    jpeg[sof + 6] = static_cast<char>(height & 0xFF);
    jpeg[sof + 7] = static_cast<char>(width >> 8);
    jpeg[sof + 8] = static_cast<char>(width & 0xFF);
    return jpeg;
}

TEST(PictureDecode, CorruptOverLimitAndUnknownPicturesGiveTheirErrors) {
    const std::string unreadable(picture_error::kUnreadable);
    const std::string too_large(picture_error::kTooLarge);
    struct Case {
        const char* what;
        std::string extension;
        std::string bytes;
        std::string error;
    };
    // 8000 x 6000 is 48,000,000 pixels, over the 40,000,000 that may be decoded; 60000 x 60000 is
    // 3.6 billion, over the source limit as well.
    const Case cases[] = {
        {"garbage jpeg", "jpg", "not a picture at all", unreadable},
        {"garbage png", "png", "\x89PNG\r\n\x1a\nbroken", unreadable},
        {"garbage gif", "gif", "GIF89a", unreadable},
        {"garbage webp", "webp", "RIFF\x10\x00\x00\x00WEBPVP8 ", unreadable},
        {"empty", "png", "", unreadable},
        {"png of 8000 x 6000", "png", png_claiming(8000, 6000), too_large},
        {"jpeg of 60000 x 60000", "jpg", jpeg_claiming(60000, 60000), too_large},
        {"bmp has no decoder here", "bmp", "BM", std::string(picture_error::kNoDecoder) + "bmp"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto pixels = decode_picture(c.extension, c.bytes, 256);
        ASSERT_FALSE(pixels);
        EXPECT_EQ(pixels.error().text, c.error);
    }
}

TEST(PictureDecode, PngGifAndWebpKeepTheirAlpha) {
    const Pixels translucent = halves(20, 10, 4);
    const std::string png = encode_rgba_png(
        std::string(reinterpret_cast<const char*>(translucent.data.data()), translucent.data.size()), 20, 10).value();
    std::uint8_t* webp_bytes = nullptr;
    // The stride is 80 bytes, 20 pixels of 4 channels. Lossless encoding lets the alpha be
    // compared exactly; a return of 0 means failure.
    const std::size_t webp_size = WebPEncodeLosslessRGBA(translucent.data.data(), 20, 10, 80, &webp_bytes);
    ASSERT_GT(webp_size, 0u);
    const std::string webp(reinterpret_cast<const char*>(webp_bytes), webp_size);
    // The encoder allocated this buffer, so libwebp must free it, and only after the copy above.
    WebPFree(webp_bytes);
    // 1 x 1, colour 0 transparent; and 1 x 1 red.
    const std::string clear_gif("GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\xff\xff\x00\x00\x00\x21\xf9\x04\x01\x00\x00\x00"
                                "\x00\x2c\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00\x3b", 43);
    const std::string red_gif("GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\x00\x00\x00\x00\x00\x2c\x00\x00\x00\x00\x01"
                              "\x00\x01\x00\x00\x02\x02\x44\x01\x00\x3b", 35);
    struct Case {
        const char* extension;
        std::string bytes;
        std::uint32_t width;
        std::uint8_t alpha;
    };
    const Case cases[] = {{"png", png, 20, 128}, {"webp", webp, 20, 128}, {"gif", clear_gif, 1, 0},
                          {"gif", red_gif, 1, 255}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.extension);
        auto pixels = decode_picture(c.extension, c.bytes, 256);
        ASSERT_TRUE(pixels) << pixels.error().text;
        EXPECT_EQ(pixels->width, c.width);
        EXPECT_EQ(pixels->channels, 4u);
        // Byte 3 is the alpha of the top left pixel, given four channels.
        EXPECT_EQ(pixels->data[3], c.alpha);
    }
    EXPECT_EQ(decode_picture("gif", red_gif, 1)->data[0], 255);
}

TEST(PictureDecode, ShrinkAveragesToTheLongSideAndNeverEnlarges) {
    const Pixels source = halves(300, 100);
    const Pixels small = shrink_to_long_side(source, 30);
    EXPECT_EQ(small.width, 30u);
    EXPECT_EQ(small.height, 10u);
    EXPECT_EQ(small.data[0], 220);                       // inside the red half
    // Output column 29 averages source columns 290 to 299, all blue, so the value stays exact.
    EXPECT_EQ(small.data[(29) * 3 + 2], 220);            // inside the blue half
    const Pixels same = shrink_to_long_side(source, 500);
    EXPECT_EQ(same.width, 300u);
    // 3 x 256 / 4000 is about 0.19, which would round to nothing without a minimum of one pixel.
    const Pixels tall = shrink_to_long_side(halves(3, 4000), 256);
    EXPECT_EQ(tall.width, 1u);  // never 0 wide
    EXPECT_EQ(tall.height, 256u);
}

}  // namespace
}  // namespace pw
