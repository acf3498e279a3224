/*
 * Checks sniffing, naming, header parsing and UTF-8 repair against tables of inputs and expected
 * results. The sniffing cases mix real media files with AVIF boxes built by hand, whose declared
 * size can disagree with their real length. Refusals are compared by their message text, so a case
 * fails when the right input is refused for the wrong reason.
 */
#include "remote/remote_image.h"

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "remote/web_page.h"
#include "support/temp_dir.h"

namespace pw {
namespace {

namespace fs = std::filesystem;
using namespace remote_image_message;

std::string media_file(const char* name) {
    return testing::read_file_text(fs::path(std::getenv("PLUMWEFT_SOURCE_DIR")) / "testdata/media" / name);
}

// Each cast keeps only the low byte of the shifted value, so 24 becomes 00 00 00 18.
std::string be32(std::uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

// `size` is only written into the box and `total` only pads, so the two can disagree. With size
// 24, "mif1", "avif" and total 24, the 20 bytes built are padded to 24 and the compatible brand
// sits at offset 16.
std::string ftyp(std::uint32_t size, std::string major, std::string compatible, std::size_t total) {
    std::string box = be32(size) + "ftyp" + major + std::string(4, '\0') + compatible;
    box.resize(std::max(total, box.size()), '\0');
    return box;
}

// Folds success and refusal into one string so that a single table can expect either an extension
// or a message.
std::string sniffed(std::string_view bytes) {
    auto answer = sniff_remote_image(bytes);
    return answer ? *answer : answer.error().text;
}

TEST(SniffRemoteImage, DecidesByContent) {
    std::string zero_gif = "GIF89a";
    // The explicit lengths keep the zero bytes, at which a plain literal would end. The first four
    // bytes are width 0 and height 16, both little-endian, so the header reads well and only the
    // zero width is refused.
    zero_gif += std::string("\0\0\x10\0", 4) + std::string(8, '\0');
    const std::pair<std::string, std::string> cases[] = {
        {media_file("picture.png"), "png"},
        {media_file("photo.jpg"), "jpg"},
        {media_file("screen.gif"), "gif"},
        {media_file("lossy.webp"), "webp"},
        {media_file("core.bmp"), "bmp"},
        {ftyp(24, "mif1", "avif", 24), "avif"},
        {ftyp(16, "avis", "", 16), "avif"},
        {ftyp(24, "mif1", "avif", 40), "avif"},
        // Size 18 is no multiple of 4; 28 runs past the bytes; 12 is below 16.
        {ftyp(18, "mif1", "avif", 24), std::string(kNotAPicture)},
        {ftyp(28, "mif1", "avif", 24), std::string(kNotAPicture)},
        {ftyp(12, "avif", "", 16), std::string(kNotAPicture)},
        // The brand beyond the box does not count.
        {ftyp(16, "mif1", "avif", 24), std::string(kNotAPicture)},
        {std::string("II*\0\x08\0\0\0", 8), std::string(kNotAPicture)},
        {"<svg xmlns='http://www.w3.org/2000/svg'/>", std::string(kNotAPicture)},
        {"", std::string(kNotAPicture)},
        {media_file("picture.png").substr(0, 30), std::string(kDamaged)},
        {"BM", std::string(kDamaged)},
        {zero_gif, std::string(kZeroSize)},
    };
    // The expected text labels a failure, since the inputs are mostly binary.
    for (const auto& [bytes, expected] : cases) EXPECT_EQ(sniffed(bytes), expected) << expected;
}

// In the first case the query is not part of the path, the last dot cuts off "JPG", and the dot
// left in "IMG_2024.05" is dropped. Escapes stay undecoded, so "%E5%9B%BE" loses just its percent
// signs.
TEST(NameRemoteImage, TakesTheStemOfTheLastSegment) {
    const std::tuple<std::string, std::string, std::string> cases[] = {
        {"https://e.example/photos/IMG_2024.05.JPG?x=1.png", "jpg", "IMG_202405.jpg"},
        {"https://e.example/%E5%9B%BE.png", "png", "E59BBE.png"},
        {"https://e.example/gallery/", "gif", "网页图片.gif"},
        {"https://e.example/photo.png", "webp", "photo.webp"},
        {"https://e.example/", "png", "网页图片.png"},
        {"https://e.example/a-b_c.d.e", "bmp", "a-b_cd.bmp"},
        {"https://e.example/" + std::string(100, 'x') + ".png", "png", std::string(80, 'x') + ".png"},
    };
    for (const auto& [address, extension, expected] : cases) {
        auto url = parse_url(address);
        ASSERT_TRUE(url) << address;
        EXPECT_EQ(name_remote_image(*url, extension), expected) << address;
    }
}

TEST(ContentType, EssenceAndDeclaredCharset) {
    EXPECT_EQ(content_type_essence(std::string(" Text/HTML ; charset=x")), "text/html");
    // Byte 0x7F lies just past the visible range, so the whole value is refused, not trimmed.
    EXPECT_EQ(content_type_essence(std::string("image/png\x7f")), std::nullopt);
    EXPECT_EQ(content_type_essence(std::nullopt), std::nullopt);

    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"text/html; charset=GBK", "gbk"},
        {"text/html; charset=\"Shift_JIS\"", "shift_jis"},
        {"text/html; foo=bar; Charset = 'EUC-KR'", "euc-kr"},
        {"text/html; charset=", std::nullopt},
        {"text/html; charset=utf 8", std::nullopt},
        {"text/html; charset=utf*8; charset=latin1", "latin1"},
        {"text/html", std::nullopt},
        {"text/html; charset=\"'x'\"", "x"},
    };
    for (const auto& [value, expected] : cases) EXPECT_EQ(content_type_charset(value), expected) << value;
    // Pins the longest accepted charset name at 40 characters; one more gives none instead of a
    // shortened name.
    const std::string longest = "text/html; charset=" + std::string(40, 'a');
    EXPECT_EQ(content_type_charset(longest), std::string(40, 'a'));
    EXPECT_EQ(content_type_charset(longest + "a"), std::nullopt);
}

// One U+FFFD for each maximal invalid subpart, as the web UI's TextDecoder
// gives; past the first words too, where the scan runs a word at a time.
TEST(PageText, ReplacesInvalidUtf8AsTheWebDecoderDoes) {
    const std::string r = "\xEF\xBF\xBD";
    // Some literals are split, as in "\x98" "A", because a hex escape would otherwise swallow the
    // following letter or digit. In C4 E3 BA C3 the lead C4 has no continuation, E3 BA is cut
    // short by C3, and C3 meets the end, which makes three replacements.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"plain <b>ascii</b>", "plain <b>ascii</b>"},
        {"\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80", "\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80"},
        {"\x80", r},
        {"\xFF\xFE", r + r},
        {"\xC0\xAF", r + r},
        {"\xE0\x80\xAF", r + r + r},
        {"\xED\xA0\x80", r + r + r},
        {"\xF4\x90\x80\x80", r + r + r + r},
        {"\xF0\x9F\x98", r},
        {"\xF0\x9F\x98" "A", r + "A"},
        {"\xE4\xB8", r},
        {"\xC4\xE3\xBA\xC3", r + r + r},
        {"0123456789abcdef\xE4\xB8\xAD" "012345678\xC3", "0123456789abcdef\xE4\xB8\xAD" "012345678" + r},
        {"0123456789\x80" "abcdefghij\xC3\xA9", "0123456789" + r + "abcdefghij\xC3\xA9"},
    };
    for (const auto& [bytes, text] : cases) EXPECT_EQ(replace_invalid_utf8(bytes), text) << bytes;
}

}  // namespace
}  // namespace pw
