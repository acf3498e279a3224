/*
 * Builds small PNG, JPEG, WebP, GIF and BMP files in memory and checks the RGBA pixels or the
 * error text the decoders give for them. Encoded pictures start from one picture of four coloured
 * quarters, so a sample near a corner tells which quarter landed there. Orientation records are
 * spliced into encoder output, while bitmaps, the GIFs and the PNGs with a false size are written
 * byte by byte. The same builders then feed the damage test, which truncates and scrambles their
 * files. Expected pixels are compared loosely where JPEG is involved and exactly for GIF and BMP.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <webp/encode.h>
#include <zlib.h>

#include <cstdio>
#include <string>

#include "assets/bmp_decode.h"
#include "assets/picture_decode.h"
#include "assets/png_encode.h"
#include "assets/testing/quadrants.h"

// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>

namespace pw {
namespace {

using namespace pw::testing;

std::string u32be(std::uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}
std::string u32le(std::uint32_t v) {
    return {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16), static_cast<char>(v >> 24)};
}
std::string u16le(std::uint32_t v) { return {static_cast<char>(v), static_cast<char>(v >> 8)}; }

// The length counts the data alone, while the CRC covers type and data. An IEND chunk thus stores
// length 0 and the CRC of its four letters.
std::string png_chunk(const std::string& type, const std::string& data) {
    std::string body = type + data;
    const auto crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
    return u32be(static_cast<std::uint32_t>(data.size())) + body + u32be(static_cast<std::uint32_t>(crc));
}

std::string png_of(const Pixels& p) {
    return encode_rgba_png(std::string_view(reinterpret_cast<const char*>(p.data.data()), p.data.size()), p.width,
                           p.height)
        .value();
}

// The eXIf chunk right after IHDR.
std::string png_with_orientation(int orientation) {
    // 33 is the 8-byte signature plus the 25-byte IHDR chunk: length 4, type 4, data 13, CRC 4.
    const std::string png = png_of(quadrants());
    return png.substr(0, 33) + png_chunk("eXIf", orientation_tiff(orientation)) + png.substr(33);
}

// The space and the component count must agree: 1 for grey, 3 for RGB, 4 for CMYK. Quality 95 is
// still lossy, so callers compare the decoded pixels with near.
std::string jpeg_of(const Pixels& p, J_COLOR_SPACE space, int components) {
    jpeg_compress_struct info{};
    jpeg_error_mgr err{};
    // The error manager must be in place before jpeg_create_compress, which can already report
    // errors through it. The standard one ends the process on a fatal error.
    info.err = jpeg_std_error(&err);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // libjpeg allocates the buffer and may replace it as it grows, so buffer and size are usable
    // only after jpeg_finish_compress.
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = p.width;
    info.image_height = p.height;
    info.input_components = components;
    info.in_color_space = space;
    // The defaults are chosen from in_color_space, so that field has to be set first, and the
    // quality call after it adjusts the tables it made.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 95, TRUE);
    jpeg_start_compress(&info, TRUE);
    std::vector<std::uint8_t> row(std::size_t{p.width} * components);
    while (info.next_scanline < p.height) {
        // The source has four bytes per pixel whatever the output has. jpeg_write_scanlines
        // advances next_scanline, which both picks the row and ends the loop.
        const std::uint8_t* from = &p.data[std::size_t{info.next_scanline} * p.width * 4];
        for (std::size_t x = 0; x < p.width; ++x) {
            const std::uint8_t* px = from + x * 4;
            if (components == 1) {
                // Grey takes the red channel alone rather than a weighted mix, hence the single
                // value 230 the grey test looks for in the top left quarter.
                row[x] = px[0];
            } else if (components == 3) {
                std::copy(px, px + 3, &row[x * 3]);
            } else {
                // Inverted CMYK with no black ink, as writers that add the
                // Adobe marker (libjpeg among them) store it.
                row[x * 4] = px[0];
                row[x * 4 + 1] = px[1];
                row[x * 4 + 2] = px[2];
                row[x * 4 + 3] = 255;
            }
        }
        JSAMPROW line = row.data();
        jpeg_write_scanlines(&info, &line, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    // The bytes are copied before the free, which is the caller's duty: jpeg_destroy_compress does
    // not release a memory destination's buffer.
    std::string out(reinterpret_cast<const char*>(buffer), size);
    std::free(buffer);
    return out;
}

std::string jpeg_with_orientation(int orientation) {
    const std::string jpeg = jpeg_of(quadrants(), JCS_RGB, 3);
    // The explicit count of 6 keeps the two zero bytes after "Exif", where a plain literal would
    // stop.
    const std::string payload = std::string("Exif\0\0", 6) + orientation_tiff(orientation);
    // The segment length includes its own two bytes but not the marker. The segment goes in right
    // after the two-byte start of image.
    const std::size_t length = payload.size() + 2;
    std::string segment = "\xFF\xE1";
    segment += static_cast<char>(length >> 8);
    segment += static_cast<char>(length & 0xFF);
    return jpeg.substr(0, 2) + segment + payload + jpeg.substr(2);
}

// The extended container: VP8X naming EXIF, the lossless bitstream, the EXIF chunk.
std::string webp_with_orientation(int orientation) {
    const Pixels p = quadrants();
    std::uint8_t* encoded = nullptr;
    // The stride is in bytes, four for each pixel. WebPEncodeLosslessRGBA allocates the output,
    // which WebPFree must release once it is copied.
    const std::size_t size = WebPEncodeLosslessRGBA(p.data.data(), int(p.width), int(p.height), int(p.width * 4), &encoded);
    const std::string simple(reinterpret_cast<const char*>(encoded), size);
    WebPFree(encoded);
    // The first 12 bytes are "RIFF", the size and "WEBP"; they are dropped because the extended
    // file gets its own.
    const std::string bitstream = simple.substr(12);  // the VP8L chunk
    std::string vp8x = "VP8X" + u32le(10) + std::string("\x08\0\0\0", 4);
    // Sides are stored less one in 24 bits, but only the low byte is filled in here, so neither
    // may exceed 256. The 32 x 16 picture stores 31 and 15.
    vp8x += std::string{static_cast<char>(p.width - 1), 0, 0, static_cast<char>(p.height - 1), 0, 0};
    std::string exif = orientation_tiff(orientation);
    exif = "EXIF" + u32le(static_cast<std::uint32_t>(exif.size())) + exif;
    const std::string body = "WEBP" + vp8x + bitstream + exif;
    // The RIFF size counts everything after its own field, "WEBP" included, so it is taken only
    // when all chunks are joined.
    return "RIFF" + u32le(static_cast<std::uint32_t>(body.size())) + body;
}

TEST(PictureRgba, EveryOrientationOfEveryContainerComesOutUpright) {
    // The two top corners are enough, as each of the eight orientations gives a different pair.
    // Orientation 6, a quarter turn clockwise, brings the stored bottom left to the top left and
    // the stored top left to the top right. Entry 0 is a filler so that the orientation number can
    // be the index.
    struct Expect {
        Rgb top_left, top_right;
    };
    // Where the stored quarters show once the recorded orientation is applied.
    const Expect expected[9] = {{},
                                {kTopLeft, kTopRight},     {kTopRight, kTopLeft},     {kBottomRight, kBottomLeft},
                                {kBottomLeft, kBottomRight}, {kTopLeft, kBottomLeft},  {kBottomLeft, kTopLeft},
                                {kBottomRight, kTopRight},  {kTopRight, kBottomRight}};
    struct Format {
        const char* name;
        std::string (*make)(int);
    } formats[] = {{"jpeg", jpeg_with_orientation}, {"png", png_with_orientation}, {"webp", webp_with_orientation}};
    for (const Format& f : formats) {
        for (int o = 1; o <= 8; ++o) {
            SCOPED_TRACE(std::string(f.name) + " orientation " + std::to_string(o));
            auto pixels = decode_rgba(f.make(o), kStoredPictureLimits);
            ASSERT_TRUE(pixels) << pixels.error().text;
            EXPECT_EQ(pixels->channels, 4u);
            // Orientations 5 to 8 swap the axes, so the stored 32 x 16 comes out as 16 x 32.
            const bool turned = o >= 5;
            EXPECT_EQ(pixels->width, turned ? 16u : 32u);
            EXPECT_EQ(pixels->height, turned ? 32u : 16u);
            // Samples lie two pixels in from the edges, well inside a quarter, where JPEG blurring
            // across the colour borders does not reach.
            EXPECT_TRUE(near(*pixels, 2, 2, expected[o].top_left));
            EXPECT_TRUE(near(*pixels, pixels->width - 3, 2, expected[o].top_right));
        }
    }
}

TEST(PictureRgba, GreyAndCmykJpegsAndGifsBecomeRgba) {
    auto grey = decode_rgba(jpeg_of(quadrants(), JCS_GRAYSCALE, 1), kStoredPictureLimits);
    ASSERT_TRUE(grey) << grey.error().text;
    EXPECT_TRUE(near(*grey, 2, 2, Rgb{230, 230, 230}));
    // Index 3 is the alpha of the first pixel: a JPEG has none, so it must be filled in as opaque.
    EXPECT_EQ(grey->data[3], 255);

    auto cmyk = decode_rgba(jpeg_of(quadrants(), JCS_CMYK, 4), kStoredPictureLimits);
    ASSERT_TRUE(cmyk) << cmyk.error().text;
    EXPECT_TRUE(near(*cmyk, 2, 2, kTopLeft));
    // Column 30 and row 14 of the 32 x 16 picture fall in the bottom right quarter.
    EXPECT_TRUE(near(*cmyk, 30, 14, kBottomRight));

    // 2x1 GIF: a red and a transparent pixel.
    const std::string gif = std::string("GIF89a\x02\x00\x01\x00\x80\x00\x00", 13) + std::string("\xFF\x00\x00\x00\x00\x00", 6) +
                            std::string("\x21\xF9\x04\x01\x00\x00\x01\x00", 8) +
                            std::string("\x2C\x00\x00\x00\x00\x02\x00\x01\x00\x00\x02\x02\x44\x0A\x00\x3B", 16);
    auto decoded = decode_rgba(gif, kStoredPictureLimits);
    ASSERT_TRUE(decoded) << decoded.error().text;
    EXPECT_EQ(decoded->width, 2u);
    // The comparison is exact, so the transparent pixel must be zero in its colour bytes as well
    // as its alpha.
    EXPECT_EQ(std::vector<std::uint8_t>(decoded->data.begin(), decoded->data.end()),
              (std::vector<std::uint8_t>{255, 0, 0, 255, 0, 0, 0, 0}));
}

// The extra bytes go between the header and the pixels and hold the palette. For depths up to 8
// bits they also set the colour count, 8 bytes giving 2 entries.
std::string bmp(std::uint32_t header_size, std::int32_t width, std::int32_t height, std::uint16_t bits,
                std::uint32_t compression, const std::string& extra, const std::string& pixels) {
    std::string info = u32le(header_size) + u32le(std::uint32_t(width)) + u32le(std::uint32_t(height)) + u16le(1) +
                       u16le(bits) + u32le(compression) + u32le(std::uint32_t(pixels.size())) + u32le(0) + u32le(0) +
                       u32le(bits <= 8 ? std::uint32_t(extra.size() / 4) : 0) + u32le(0);
    // The fields above take 40 bytes; a longer header is filled with zeros up to its declared
    // size.
    info.resize(header_size, '\0');
    // Pixels start after the 14-byte file header, the info header and the palette: 54 for a plain
    // 24-bit file, 62 with two palette entries.
    const std::uint32_t offset = 14 + header_size + std::uint32_t(extra.size());
    return "BM" + u32le(offset + std::uint32_t(pixels.size())) + u32le(0) + u32le(offset) + info + extra + pixels;
}

TEST(PictureRgba, BitmapsOfEachLayoutDecode) {
    using Bytes = std::vector<std::uint8_t>;
    const Bytes red_green = {255, 0, 0, 255, 0, 255, 0, 255};  // top row of each case below
    // Palettes and pixels store blue first, so 00 00 FF is red. In the 1-bit case 0x40 is binary
    // 01 followed by padding: index 0, then index 1. In the 5-5-5 case the words are 0x7C00 and
    // 0x03E0, and each full 5-bit value of 31 must widen to 255. The explicit string counts keep
    // the zero bytes.
    struct Case {
        const char* name;
        std::string file;
        Bytes rgba;
    } cases[] = {
        // 2x1, 24 bits, BGR, row padded to 8 bytes.
        {"24-bit", bmp(40, 2, 1, 24, 0, "", std::string("\x00\x00\xFF\x00\xFF\x00\x00\x00", 8)), red_green},
        // 2x2 bottom-up: the first stored row is the bottom one.
        {"bottom-up 32-bit",
         bmp(40, 2, 2, 32, 0, "", std::string("\xFF\x00\x00\x00\xFF\x00\x00\x00\x00\x00\xFF\x00\x00\xFF\x00\x00", 16)),
         {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 0, 0, 255, 255}},
        {"top-down 8-bit palette",
         bmp(40, 2, -1, 8, 0, std::string("\x00\x00\xFF\x00\x00\xFF\x00\x00", 8), std::string("\x00\x01\x00\x00", 4)),
         red_green},
        {"1-bit palette", bmp(40, 2, 1, 1, 0, std::string("\x00\x00\xFF\x00\x00\xFF\x00\x00", 8), std::string("\x40\x00\x00\x00", 4)),
         red_green},
        {"16-bit 5-5-5", bmp(40, 2, 1, 16, 0, "", std::string("\x00\x7C\xE0\x03", 4)), red_green},
        {"32-bit bit fields with alpha",
         bmp(56, 1, 1, 32, 3, "", std::string("\x11\x22\x33\x80", 4)),
         {0x33, 0x22, 0x11, 0x80}},
    };
    // The 56-byte header carries its masks inside: R, G, B, A.
    std::string& fields = cases[5].file;
    // The stored bytes 11 22 33 80 read as 0x80332211, from which these masks take red 33, green
    // 22, blue 11 and alpha 80. The case is found by its position, so a case added before it must
    // move the index 5.
    const std::string masks = u32le(0x00FF0000) + u32le(0x0000FF00) + u32le(0x000000FF) + u32le(0xFF000000);
    // The masks start 40 bytes into the info header and fill its last 16. Replacing equal lengths
    // leaves the pixel offset correct.
    fields.replace(14 + 40, 16, masks);
    for (const Case& c : cases) {
        auto pixels = decode_bmp(c.file, kStoredPictureLimits);
        ASSERT_TRUE(pixels) << c.name << ": " << pixels.error().text;
        EXPECT_EQ(Bytes(pixels->data.begin(), pixels->data.end()), c.rgba) << c.name;
        // decode_rgba is given no format name, so this checks that the same bytes are also
        // recognised as a bitmap by their content.
        auto sniffed = decode_rgba(c.file, kStoredPictureLimits);
        EXPECT_TRUE(sniffed) << c.name;
    }
}

// On Linux ru_maxrss is the process's peak in KiB. It never falls, so a difference of two readings
// shows only growth beyond the earlier peak.
long max_resident_kib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// The chunks and their CRCs are well formed, but IDAT stays at eight bytes whatever size IHDR
// names. A decoder that reserves memory from the header alone would show up.
std::string png_declaring(std::uint32_t width, std::uint32_t height) {
    std::string ihdr = u32be(width) + u32be(height) + std::string("\x08\x06\x00\x00\x00", 5);
    return std::string("\x89PNG\r\n\x1A\n", 8) + png_chunk("IHDR", ihdr) + png_chunk("IDAT", std::string("\x78\x9C\x03\x00\x00\x00\x00\x01", 8)) +
           png_chunk("IEND", "");
}

std::string jpeg_declaring(std::uint16_t width, std::uint16_t height) {
    std::string jpeg = jpeg_of(quadrants(), JCS_RGB, 3);
    // jpeg_of writes a baseline file, whose frame header is marked FF C0. After the two marker
    // bytes come the length (2) and the precision (1), which puts the height at 5 and the width at
    // 7.
    const std::size_t sof = jpeg.find("\xFF\xC0");
    jpeg[sof + 5] = static_cast<char>(height >> 8);
    jpeg[sof + 6] = static_cast<char>(height);
    jpeg[sof + 7] = static_cast<char>(width >> 8);
    jpeg[sof + 8] = static_cast<char>(width);
    return jpeg;
}

TEST(PictureRgba, HostileAndDamagedPicturesFailWithinTheirLimits) {
    const std::string huge_gif = std::string("GIF89a\xFF\xFF\xFF\xFF\x00\x00\x00", 13) +
                                 std::string("\x2C\x00\x00\x00\x00\xFF\xFF\xFF\xFF\x00\x02\x02\x44\x01\x00\x3B", 16);
    // Taken before any decoding, so that growth during the refused pictures counts against the
    // bound below.
    const long before = max_resident_kib();
    // The cases separate the limit on a side from the limit on total bytes. 8,192 squared has
    // permitted sides but needs 8192 * 8192 * 4 bytes, 256 MiB, over the 128 MiB for sent
    // pictures. 65,535 squared would need about 16 GiB. A JPEG of that size fails on its sides
    // because libjpeg stops at 65,500, the size that goes on to reach the byte limit.
    struct Case {
        const char* name;
        std::string bytes;
        RgbaLimits limits;
        std::string_view error;
    } cases[] = {
        {"PNG of 65,535 squared", png_declaring(65535, 65535), kStoredPictureLimits, rgba_error::kTooLargeToCopy},
        {"JPEG of 65,535 squared", jpeg_declaring(65535, 65535), kStoredPictureLimits, rgba_error::kDimensionsTooLarge},
        {"JPEG of 65,500 squared", jpeg_declaring(65500, 65500), kStoredPictureLimits, rgba_error::kTooLargeToCopy},
        {"GIF of 65,535 squared", huge_gif, kStoredPictureLimits, rgba_error::kTooLargeToCopy},
        {"PNG wider than the limit", png_declaring(65536, 1), kStoredPictureLimits, rgba_error::kDimensionsTooLarge},
        {"sent PNG over 8,192", png_declaring(8193, 1), kSentPictureLimits, rgba_error::kDimensionsTooLarge},
        {"sent PNG over 128 MiB", png_declaring(8192, 8192), kSentPictureLimits, rgba_error::kTooLargeToCopy},
        {"sent JPEG", jpeg_of(quadrants(), JCS_RGB, 3), kSentPictureLimits, rgba_error::kNotPng},
        {"nothing", "", kStoredPictureLimits, rgba_error::kUnknownFormat},
        {"TIFF", "II*\0", kStoredPictureLimits, rgba_error::kUnknownFormat},
    };
    for (const Case& c : cases) {
        auto pixels = decode_rgba(c.bytes, c.limits);
        // ASSERT stops here on an unexpected success, since error() below may only be read from a
        // failure.
        ASSERT_FALSE(pixels) << c.name;
        EXPECT_EQ(pixels.error().text, c.error) << c.name;
    }
    // The allowance is 8 MiB, far below the pixel memory of the huge pictures above.
    EXPECT_LT(max_resident_kib() - before, 8 * 1024) << "a refused picture took pixel memory";

    // Truncated and scrambled files fail with a message, never a crash.
    const std::string sources[] = {png_with_orientation(6), jpeg_with_orientation(6), webp_with_orientation(6),
                                   bmp(40, 2, 1, 24, 0, "", std::string(8, '\0'))};
    for (const std::string& whole : sources) {
        // Success is tolerated, because a cut may lose only bytes the decoder does not need; a
        // failure has to carry a message.
        for (std::size_t cut : {std::size_t{12}, whole.size() / 2, whole.size() - 1}) {
            auto pixels = decode_rgba(whole.substr(0, cut), kStoredPictureLimits);
            if (!pixels) {
                EXPECT_FALSE(pixels.error().text.empty());
            }
        }
        // A fixed seed makes each run scramble the same bytes, so a failure can be repeated.
        std::uint32_t seed = 7;
        for (int round = 0; round < 50; ++round) {
            std::string bytes = whole;
            for (int k = 0; k < 4; ++k) {
                seed = seed * 1103515245 + 12345;
                // Positions start at 16, leaving the leading signature intact so that damaged
                // files still reach their format's decoder. Every source must be longer than 16
                // bytes, or the remainder has no valid divisor.
                const std::size_t at = 16 + seed % (bytes.size() - 16);
                // The new value comes from the higher bits, as the low bits of such a generator
                // repeat after short periods.
                bytes[at] = static_cast<char>(seed >> 16);
            }
            auto pixels = decode_rgba(bytes, kStoredPictureLimits);
            if (pixels) {
                // Damage may change colours or even the size, but the buffer must still hold
                // exactly four bytes for each pixel of the size reported.
                EXPECT_EQ(pixels->data.size(), std::size_t{pixels->width} * pixels->height * 4);
            }
        }
    }
}

}  // namespace
}  // namespace pw
