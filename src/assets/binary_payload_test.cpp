// The byte-body transport: header readers, the name decoder and both body
// forms, with the texts the UI matches.

#include "assets/binary_payload.h"

#include <gtest/gtest.h>

#include <vector>

namespace pw {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

// Folds the answer of any reader into one string, so that a table column can hold a value or an
// error. if constexpr drops the branches that do not fit T, which would not compile otherwise:
// std::to_string takes no BinaryBody, for one. The last branch serves std::string results.
template <class T>
std::string outcome(const Result<T>& result) {
    // The prefix keeps an error apart from a value that happens to have the same text.
    if (!result) return "error: " + result.error().text;
    if constexpr (std::is_same_v<T, std::optional<std::uint64_t>>) {
        // *result is the optional and **result its number; "none" stands for a success without a
        // header.
        return *result ? std::to_string(**result) : "none";
    } else if constexpr (std::is_same_v<T, BinaryBody>) {
        return std::string(result->bytes());
    } else if constexpr (std::is_arithmetic_v<T>) {
        return std::to_string(*result);
    } else {
        return *result;
    }
}

// The rows sit on the edges of the accepted range: a tab and "~" (0x7E) pass, 0x7F and a newline
// do not. An empty value counts as present, while a header under another name leaves x-name
// missing.
TEST(BinaryPayload, HeaderText) {
    struct Case {
        Headers headers;
        std::string expected;
    } cases[] = {
        {{{"x-name", "photo.png"}}, "photo.png"},
        {{{"x-name", ""}}, ""},
        {{{"x-name", "a\tb ~"}}, "a\tb ~"},
        {{}, "error: Missing x-name"},
        {{{"x-other", "photo.png"}}, "error: Missing x-name"},
        {{{"x-name", "\xE5\x9B\xBE.png"}}, "error: Missing x-name"},  // a raw non-ASCII byte
        {{{"x-name", "a\x7F"}}, "error: Missing x-name"},
        {{{"x-name", "a\nb"}}, "error: Missing x-name"},
    };
    for (const Case& c : cases) EXPECT_EQ(outcome(read_header_text(c.headers, "x-name")), c.expected);
}

// Feeds one text to both number readers, so a row shows where they part. 4294967295 is the last
// value that fits 32 bits and 18446744073709551615 the last that fits 64, each followed by the
// next number up. In the last row the dimension reader reports a missing header, because
// read_header_text refuses the bytes before a digit is parsed.
TEST(BinaryPayload, GenerationAndDimensionNumbers) {
    struct Case {
        const char* value;  // nullptr: header absent
        std::string generation;
        std::string dimension;
    } cases[] = {
        {nullptr, "none", "error: Missing x-width"},
        {"0", "0", "0"},
        {"+7", "7", "7"},
        {"007", "7", "7"},
        {"4294967295", "4294967295", "4294967295"},
        {"4294967296", "4294967296", "error: 剪贴板图片数据无效"},
        {"18446744073709551615", "18446744073709551615", "error: 剪贴板图片数据无效"},
        {"18446744073709551616", "error: cloud_stale_session", "error: 剪贴板图片数据无效"},
        {"", "error: cloud_stale_session", "error: 剪贴板图片数据无效"},
        {"+", "error: cloud_stale_session", "error: 剪贴板图片数据无效"},
        {"++1", "error: cloud_stale_session", "error: 剪贴板图片数据无效"},
        {"-1", "error: cloud_stale_session", "error: 剪贴板图片数据无效"},
        {" 1", "error: cloud_stale_session", "error: 剪贴板图片数据无效"},
        {"1e3", "error: cloud_stale_session", "error: 剪贴板图片数据无效"},
        {"abc", "error: cloud_stale_session", "error: 剪贴板图片数据无效"},
        {"1\xC2\xA0", "error: cloud_stale_session", "error: Missing x-width"},
    };
    for (const Case& c : cases) {
        Headers generation;
        Headers width;
        // A null value leaves both lists empty, which is the absent header; an empty text still
        // makes a header.
        if (c.value) {
            generation = {{"x-plumweft-generation", c.value}};
            width = {{"x-width", c.value}};
        }
        // The value labels a failed row, with a word in place of a null pointer.
        EXPECT_EQ(outcome(read_generation_header(generation)), c.generation) << (c.value ? c.value : "absent");
        EXPECT_EQ(outcome(read_dimension_header(width, "x-width")), c.dimension) << (c.value ? c.value : "absent");
    }
}

// The bad names fail at two stages: "%zz.png", "100%" and "%4" lack two hex digits, while the rows
// with %FF, %C0%AF and %ED%A0%80 decode to bytes that the UTF-8 check then refuses.
TEST(BinaryPayload, PercentDecodedName) {
    struct Case {
        const char* encoded;
        std::string expected;
    } cases[] = {
        {"%E5%9B%BE.png", "\xE5\x9B\xBE.png"},
        {"%e5%9b%be.png", "\xE5\x9B\xBE.png"},
        {"a+b%20c.png", "a+b c.png"},
        {"plain.png", "plain.png"},
        {"%2Fetc%2Fpasswd", "/etc/passwd"},  // decoded as given; only the last part is ever used
        {"%zz.png", "error: Invalid encoded header"},
        {"100%", "error: Invalid encoded header"},
        {"%4", "error: Invalid encoded header"},
        {"%FF.png", "error: Invalid encoded header"},          // not UTF-8
        {"%C0%AF.png", "error: Invalid encoded header"},       // overlong "/"
        {"%ED%A0%80.png", "error: Invalid encoded header"},    // a surrogate
        {"%F0%9F%98%80.png", "\xF0\x9F\x98\x80.png"},
    };
    for (const Case& c : cases) EXPECT_EQ(outcome(percent_decode_header(c.encoded)), c.expected) << c.encoded;
}

// The rows with a cap of 3 settle which error wins; those with a cap of 10 have room to spare, so
// only the elements and the syntax decide. "[1,2,3]" at cap 3 shows that the cap itself is still
// allowed. Valid JSON that is not an array, such as "7", gets another error than a broken array.
TEST(BinaryPayload, JsonArrayBodies) {
    struct Case {
        std::string body;
        std::size_t cap;
        // One row expects a zero byte and so gives its length; a plain literal would stop at the
        // zero.
        std::string expected;
    } cases[] = {
        {"[104, 105]", 10, "hi"},
        {" [ 0 ,255 ]\n", 10, std::string("\0\xFF", 2)},
        {"[]", 10, ""},
        {"[1,2,3]", 3, "\x01\x02\x03"},
        {"[1,2,3,4]", 3, "error: Binary payload too large"},
        // Too large wins over a bad element, whichever comes first.
        {"[-1,2,3,4]", 3, "error: Binary payload too large"},
        {"[1,2,3,\"x\"]", 3, "error: Binary payload too large"},
        {"[256]", 10, "error: Invalid binary data"},
        {"[-1]", 10, "error: Invalid binary data"},
        {"[-0]", 10, "error: Invalid binary data"},
        {"[1.5]", 10, "error: Invalid binary data"},
        {"[1.0]", 10, "error: Invalid binary data"},
        {"[1e2]", 10, "error: Invalid binary data"},
        {"[99999999999999999999999]", 10, "error: Invalid binary data"},
        {"[\"1\"]", 10, "error: Invalid binary data"},
        {"[null]", 10, "error: Invalid binary data"},
        {"[true]", 10, "error: Invalid binary data"},
        {"[[1]]", 10, "error: Invalid binary data"},
        {"[{\"a\":\"]\"}]", 10, "error: Invalid binary data"},
        {"[01]", 10, "error: Invalid binary data"},
        {"[1,]", 10, "error: Invalid binary data"},
        {"[1 2]", 10, "error: Invalid binary data"},
        {"[1", 10, "error: Invalid binary data"},
        {"[1]x", 10, "error: Invalid binary data"},
        {"[nul]", 10, "error: Invalid binary data"},
        {"{\"a\":1}", 10, "error: Expected binary data"},
        {"\"abc\"", 10, "error: Expected binary data"},
        {"7", 10, "error: Expected binary data"},
        {"null", 10, "error: Expected binary data"},
        {"true", 10, "error: Expected binary data"},
        {"", 10, "error: Expected binary data"},
    };
    // Goes through read_binary_body, so the choice of the form is tested along with the scanner.
    for (const Case& c : cases) {
        EXPECT_EQ(outcome(read_binary_body(c.body, true, c.cap)), c.expected) << c.body;
    }
}

// The text would also be a valid array, so getting the same 10 characters back shows that it was
// not parsed.
TEST(BinaryPayload, RawBodiesAreTakenAsTheyAreUpToTheCap) {
    const std::string body = "[104, 105]";
    EXPECT_EQ(outcome(read_binary_body(body, false, body.size())), body);
    // One below the length: 10 > 9 is refused, while the cap of 10 above still passes.
    EXPECT_EQ(outcome(read_binary_body(body, false, body.size() - 1)), "error: Binary payload too large");
    EXPECT_EQ(outcome(read_binary_body("", false, 0)), "");
    // The raw form is a view of the body, not a copy of it.
    auto read = read_binary_body(body, false, 100);
    // Stops the test on an error, since the next line needs a value.
    ASSERT_TRUE(read);
    // Equal text could come from a copy; an equal address cannot while body is alive.
    EXPECT_EQ(read->bytes().data(), body.data());
}

}  // namespace
}  // namespace pw
