// Header probes on real files made by real encoders (testdata/media) and on
// crafted headers that lie or stop short.

#include "assets/picture_probe.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <zlib.h>

#include "support/temp_dir.h"

namespace pw {
namespace {

using testing::TempDir;

}  // namespace

// This overload must sit in pw itself: googletest finds it by argument-dependent lookup on
// PictureSize, and that lookup ignores unnamed namespaces. A failed comparison then shows "7 x 5"
// rather than raw bytes.
void PrintTo(const PictureSize& size, std::ostream* out) { *out << size.width << " x " << size.height; }

namespace {

// With the variable unset the path is relative, so the test must then run from the root of the
// source tree.
std::filesystem::path fixture(std::string_view name) {
    const char* root = std::getenv("PLUMWEFT_SOURCE_DIR");
    return std::filesystem::path(root ? root : ".") / "testdata" / "media" / name;
}

std::string fixture_bytes(std::string_view name) { return testing::read_file_text(fixture(name)); }

// Going through probe_picture puts both the choice by extension and the refusal of zero sizes
// under test. The source only views the bytes, which is enough because the answer holds no
// reference to them.
std::optional<PictureSize> probe(std::string_view extension, std::string_view bytes) {
    MemorySource source(bytes);
    return probe_picture(extension, source);
}

// The casts keep the low eight bits, and the braced list keeps zero bytes that a C string would
// end at: be16(0x0140) is the two bytes 01 40.
std::string be16(std::uint32_t v) { return {static_cast<char>(v >> 8), static_cast<char>(v)}; }
std::string be32(std::uint32_t v) { return be16(v >> 16) + be16(v & 0xFFFF); }
std::string le16(std::uint32_t v) { return {static_cast<char>(v), static_cast<char>(v >> 8)}; }
// Bits above the low 24 are dropped, so 16777215 (FF FF FF) is the largest value that survives.
std::string le24(std::uint32_t v) { return le16(v & 0xFFFF) + std::string(1, static_cast<char>(v >> 16)); }
std::string le32(std::uint32_t v) { return le16(v & 0xFFFF) + le16(v >> 16); }
// The values are ints because a braced 0xFF would be a narrowing error where char is signed.
std::string bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values) out.push_back(static_cast<char>(v));
    return out;
}

// A PNG signature and IHDR chunk; the CRC is right unless told otherwise.
std::string png_head(std::uint32_t width, std::uint32_t height, int depth = 8, int color = 6,
                     std::uint32_t length = 13, bool good_crc = true) {
    // The 13 data bytes end with compression, filter and interlace, all 0. With the signature,
    // length, type and CRC the result is 33 bytes, exactly what the PNG probe reads.
    std::string data = "IHDR" + be32(width) + be32(height) + bytes({depth, color, 0, 0, 0});
    auto crc = static_cast<std::uint32_t>(
        ::crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
    // One flipped bit leaves every other field valid, so only the CRC comparison can refuse the
    // header. The CRC does not cover the length, so a wrong length in turn fails on the length
    // check alone.
    if (!good_crc) crc ^= 1;
    return bytes({0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}) + be32(length) + data + be32(crc);
}

const std::string kSoi = bytes({0xFF, 0xD8});
// The stored length counts its own two bytes but not the marker: a body of "JFIF" stores 6.
std::string segment(int marker, std::string_view body) {
    return bytes({0xFF, marker}) + be16(static_cast<std::uint32_t>(body.size() + 2)) + std::string(body);
}
// The frame header stores height before width, the reverse of the parameters. Three components of
// three bytes each follow, so the body is 15 bytes and the stored length 17.
std::string frame(int marker, std::uint32_t width, std::uint32_t height) {
    return segment(marker, bytes({8}) + be16(height) + be16(width) + bytes({3, 1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1}));
}

// The RIFF size counts "WEBP", the chunk header and the body. A 10-byte body gives 22, and the
// probe's limit of 22 - 12 = 10 then just admits the chunk.
std::string riff(std::string_view chunk_type, std::string_view body, std::uint32_t riff_extra = 0) {
    const auto chunk_size = static_cast<std::uint32_t>(body.size());
    return "RIFF" + le32(4 + 8 + chunk_size + riff_extra) + "WEBP" + std::string(chunk_type) + le32(chunk_size) +
           std::string(body);
}
// The lowest bit of frame_tag is clear for a key frame: 0x50 passes, 0x51 is refused. The three
// bytes 9D 01 2A are the start code the probe checks before it reads the size.
std::string vp8(std::uint32_t width, std::uint32_t height, int frame_tag = 0x50) {
    return riff("VP8 ", bytes({frame_tag, 0, 0, 0x9D, 0x01, 0x2A}) + le16(width) + le16(height));
}
// Both sides are stored less one in 14 bits, with the version in the top three: 16384 x 1 packs as
// 0x3FFF. Sides must be from 1 to 16384, or they spill into neighbouring bits.
std::string vp8l(std::uint32_t width, std::uint32_t height, std::uint32_t version = 0) {
    return riff("VP8L", "\x2F" + le32((width - 1) | ((height - 1) << 14) | (version << 29)));
}
// The sides are stored less one in 24 bits each, so 16777216, stored as FF FF FF, is the widest
// canvas this form can name.
std::string vp8x(std::uint32_t width, std::uint32_t height) {
    return riff("VP8X", bytes({0x10, 0, 0, 0}) + le24(width - 1) + le24(height - 1));
}

// The probe looks at neither the file size (1000) nor the pixel offset (54). The 40 trailing zeros
// matter for the core header: without them that file would have 22 bytes, short of the 26 the
// probe reads at once.
std::string bmp(std::uint32_t header_size, std::string_view dib_rest) {
    return "BM" + le32(1000) + le32(0) + le32(54) + le32(header_size) + std::string(dib_rest) + std::string(40, '\0');
}
// A negative side is stored in two's complement, -600 as 0xFFFFFDA8, and the probe's cast to a
// signed type turns it back.
std::string bmp_info(std::int32_t width, std::int32_t height, std::uint32_t header_size = 40) {
    return bmp(header_size, le32(static_cast<std::uint32_t>(width)) + le32(static_cast<std::uint32_t>(height)));
}

struct FixtureCase {
    const char* file;
    const char* extension;
    PictureSize size;
};

// FixtureCase lives in this unnamed namespace, so its printer has to be here too for googletest to
// find it.
void PrintTo(const FixtureCase& c, std::ostream* out) { *out << c.file; }

class ProbeFixtures : public ::testing::TestWithParam<FixtureCase> {};

// A cut file may still answer once its header is complete, as a PNG does from 33 bytes on. What no
// cut may do is give a different size.
TEST_P(ProbeFixtures, ReadsTheSizeAndNeverAnotherFromAnyTruncation) {
    const FixtureCase& c = GetParam();
    const std::string file = fixture_bytes(c.file);
    // An empty file would let the truncation loop below run zero times and prove nothing.
    ASSERT_FALSE(file.empty()) << c.file;
    EXPECT_EQ(probe(c.extension, file), c.size);
    EXPECT_EQ(probe_picture_file(c.extension, fixture(c.file)), c.size);
    for (std::size_t length = 0; length < file.size(); ++length) {
        auto found = probe(c.extension, std::string_view(file).substr(0, length));
        if (found) {
            EXPECT_EQ(*found, c.size) << c.file << " cut at " << length;
        }
    }
    // Nine bytes are too few for each format: GIF needs 10, JPEG at least 12, WebP at least 20,
    // BMP 26 and PNG 33.
    EXPECT_EQ(probe(c.extension, std::string_view(file).substr(0, 9)), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(
    Media, ProbeFixtures,
    ::testing::Values(FixtureCase{"picture.png", "png", {7, 5}}, FixtureCase{"photo.jpg", "jpg", {9, 4}},
                      // an APP1 and a comment segment first, and 0xFF fill bytes before the frame header
                      FixtureCase{"fill_bytes.jpg", "jpg", {9, 4}},
                      // the logical screen is 6 x 2; its one frame is 3 x 1
                      FixtureCase{"screen.gif", "gif", {6, 2}}, FixtureCase{"lossy.webp", "webp", {5, 3}},
                      FixtureCase{"lossless.webp", "webp", {5, 3}}, FixtureCase{"extended.webp", "webp", {5, 3}},
                      // negative height: rows run top-down
                      FixtureCase{"topdown.bmp", "bmp", {3, 2}}, FixtureCase{"core.bmp", "bmp", {4, 3}}),
    [](const ::testing::TestParamInfo<FixtureCase>& param) {
        // Googletest accepts only letters, digits and underscores in a parameter's name, so
        // picture.png becomes picture_png.
        std::string name = param.param.file;
        for (char& c : name) {
            if (c == '.') c = '_';
        }
        return name;
    });

// An empty size means the probe must refuse the bytes.
struct HeaderCase {
    const char* what;
    const char* extension;
    std::string bytes;
    std::optional<PictureSize> size;
};

TEST(PictureProbe, CraftedHeaders) {
    // The JPEG probe gives up at DA without reading this body. After a frame header it is not
    // reached at all, since the probe has already returned.
    const std::string sos = segment(0xDA, bytes({1, 1, 0, 0, 63, 0}));
    const HeaderCase cases[] = {
        {"png", "png", png_head(640, 480), PictureSize{640, 480}},
        {"png zero width", "png", png_head(0, 480), std::nullopt},
        {"png zero height", "png", png_head(640, 0), std::nullopt},
        {"png width past 2^31-1", "png", png_head(0x80000000u, 4), std::nullopt},
        {"png damaged crc", "png", png_head(640, 480, 8, 6, 13, false), std::nullopt},
        {"png IHDR of the wrong length", "png", png_head(640, 480, 8, 6, 14), std::nullopt},
        {"png palette of 16 bits", "png", png_head(640, 480, 16, 3), std::nullopt},
        {"png grey of 1 bit", "png", png_head(33, 2, 1, 0), PictureSize{33, 2}},

        {"jpeg baseline", "jpg", kSoi + frame(0xC0, 1920, 1080) + sos, PictureSize{1920, 1080}},
        {"jpeg progressive", "jpg", kSoi + frame(0xC2, 300, 200), PictureSize{300, 200}},
        {"jpeg huffman table is no frame", "jpg",
         kSoi + segment(0xC4, bytes({0, 8, 0, 0x10, 0, 0x20})) + frame(0xC1, 5, 6), PictureSize{5, 6}},
        {"jpeg fill bytes, restart markers, stuffed byte and junk between segments", "jpg",
         kSoi + bytes({0xFF, 0xFF, 0xFF}) + segment(0xE0, "JFIF") + bytes({0xFF, 0xD3, 0xFF, 0x00, 0x12}) +
             frame(0xC0, 16, 9),
         PictureSize{16, 9}},
        {"jpeg height 0 waits for a DNL marker", "jpg", kSoi + frame(0xC0, 640, 0), std::nullopt},
        {"jpeg width 0", "jpg", kSoi + frame(0xC0, 0, 480), std::nullopt},
        {"jpeg scan before any frame", "jpg", kSoi + sos + frame(0xC0, 10, 10), std::nullopt},
        {"jpeg end before any frame", "jpg", kSoi + bytes({0xFF, 0xD9}) + frame(0xC0, 10, 10), std::nullopt},
        {"jpeg second start of image", "jpg", kSoi + kSoi + frame(0xC0, 10, 10), std::nullopt},
        {"jpeg segment length below 2", "jpg", kSoi + bytes({0xFF, 0xE1, 0, 1}) + frame(0xC0, 10, 10), std::nullopt},
        {"jpeg frame header too short", "jpg", kSoi + segment(0xC0, bytes({8, 0, 10, 0})), std::nullopt},
        {"jpeg segment that skips past the end", "jpg", kSoi + bytes({0xFF, 0xE1, 0xFF, 0xFF}) + frame(0xC0, 4, 4),
         std::nullopt},
        {"jpeg without start of image", "jpg", frame(0xC0, 10, 10), std::nullopt},

        {"gif87a", "gif", "GIF87a" + le16(320) + le16(200) + bytes({0, 0, 0}), PictureSize{320, 200}},
        {"gif of another version", "gif", "GIF88a" + le16(320) + le16(200), std::nullopt},
        {"gif zero-width screen", "gif", "GIF89a" + le16(0) + le16(200), std::nullopt},

        {"webp lossy", "webp", vp8(1000, 700), PictureSize{1000, 700}},
        {"webp lossy scale bits are not size", "webp", vp8(0xC000 | 1000, 0x4000 | 700), PictureSize{1000, 700}},
        {"webp lossy inter frame", "webp", vp8(10, 10, 0x51), std::nullopt},
        {"webp lossy zero width", "webp", vp8(0, 10), std::nullopt},
        {"webp lossless", "webp", vp8l(16384, 1), PictureSize{16384, 1}},
        {"webp lossless of an unknown version", "webp", vp8l(10, 10, 1), std::nullopt},
        {"webp extended", "webp", vp8x(16777216, 2), PictureSize{16777216, 2}},
        {"webp extended canvas past 2^32-1 pixels", "webp", vp8x(16777216, 16777216), std::nullopt},
        {"webp chunk larger than its RIFF", "webp",
         "RIFF" + le32(20) + "WEBPVP8X" + le32(100) + bytes({0, 0, 0, 0}) + le24(9) + le24(9), std::nullopt},
        {"riff that is no webp", "webp", "RIFF" + le32(100) + "WAVEfmt " + le32(16) + std::string(16, '\0'),
         std::nullopt},

        {"bmp info header", "bmp", bmp_info(800, 600), PictureSize{800, 600}},
        {"bmp top-down", "bmp", bmp_info(800, -600), PictureSize{800, 600}},
        {"bmp v5 header", "bmp", bmp_info(7, 3, 124), PictureSize{7, 3}},
        {"bmp negative width", "bmp", bmp_info(-800, 600), std::nullopt},
        {"bmp zero height", "bmp", bmp_info(800, 0), std::nullopt},
        {"bmp most negative height", "bmp", bmp_info(800, INT32_MIN), std::nullopt},
        {"bmp unknown header size", "bmp", bmp_info(800, 600, 20), std::nullopt},
        {"bmp core header", "bmp", bmp(12, le16(65535) + le16(2)), PictureSize{65535, 2}},
        {"bmp core header zero width", "bmp", bmp(12, le16(0) + le16(2)), std::nullopt},
    };
    // EXPECT lets the remaining cases run after a failure, and the label tells which one failed.
    for (const HeaderCase& c : cases) EXPECT_EQ(probe(c.extension, c.bytes), c.size) << c.what;
}

TEST(PictureProbe, TheStoredExtensionChoosesTheProbe) {
    const std::string png = fixture_bytes("picture.png");
    EXPECT_EQ(probe("png", png), (PictureSize{7, 5}));
    // A PNG stored as .jpg is not read as a PNG; AVIF and non-pictures have no probe.
    for (const char* other : {"jpg", "gif", "webp", "bmp", "avif", "mp4", ""}) {
        // The four picture extensions fail on their own format's signature, while avif and mp4
        // match no branch of the dispatch.
        EXPECT_EQ(probe(other, png), std::nullopt) << other;
    }
}

// The link is refused by O_NOFOLLOW, which makes open fail when the last path component is a link,
// so no byte of its target is read.
TEST(PictureProbe, FilesAreNotReadThroughLinksOrWhenMissing) {
    TempDir dir;
    std::filesystem::create_symlink(fixture("picture.png"), dir / "link.png");
    EXPECT_EQ(probe_picture_file("png", dir / "link.png"), std::nullopt);
    EXPECT_EQ(probe_picture_file("png", dir / "missing.png"), std::nullopt);
}

}  // namespace
}  // namespace pw
