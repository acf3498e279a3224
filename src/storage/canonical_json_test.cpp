#include "storage/canonical_json.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "storage/workspace_cases.h"

namespace pw {
namespace {

// The table holds number texts and JSON.stringify's form of each, so the
// stored text of a document the web UI wrote is the same whichever side
// writes it.
TEST(CanonicalJson, NumbersAreWrittenAsJsonStringifyWritesThem) {
    auto numbers = testing::load_testdata_json("workspace/numbers.json");
    ASSERT_TRUE(numbers) << numbers.error().text;
    ASSERT_FALSE(numbers->at("numbers").empty());
    for (const auto& row : numbers->at("numbers")) {
        const auto text = row[0].get<std::string>();
        auto value = parse_json(text);
        ASSERT_TRUE(value) << text;
        EXPECT_EQ(write_canonical_json(*value), row[1].get<std::string>()) << text;
    }
}

TEST(CanonicalJson, ValuesNoJsonTextHolds) {
    EXPECT_EQ(format_js_number(std::numeric_limits<double>::quiet_NaN()), "null");
    EXPECT_EQ(format_js_number(-std::numeric_limits<double>::infinity()), "null");
    EXPECT_EQ(write_canonical_json(Json(-0.0)), "0");
    EXPECT_EQ(write_canonical_json(Json(std::numeric_limits<std::uint64_t>::max())), "18446744073709551615");
    EXPECT_EQ(write_canonical_json(Json(std::numeric_limits<std::int64_t>::min())), "-9223372036854775808");
}

TEST(CanonicalJson, StringsUseTheEscapesOfJsonStringify) {
    struct Case {
        std::string value;
        std::string written;
    };
    const Case cases[] = {
        {"plain", R"("plain")"},
        {"q\"b\\s/", R"("q\"b\\s/")"},
        {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
        {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
        {"\x7f", "\"\x7f\""},
        {"\u2028\u2029中😀", "\"\u2028\u2029中😀\""},
        {"a\xff" "b", "\"a\xEF\xBF\xBD" "b\""},             // stray byte
        {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // an encoded surrogate
        {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},           // overlong
        {"\xE4\xB8", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},           // cut short
    };
    for (const auto& c : cases) {
        EXPECT_EQ(write_canonical_json(Json(c.value)), c.written) << c.written;
    }
}

TEST(CanonicalJson, KeysInByteOrderAndTheLastRepeatedKeyCounts) {
    auto value = parse_json(R"({"b":1,"a":{"z":[1,{"y":null,"x":true}],"Z":false},"中":2,"é":3,"B":4,"b":5,"":6})");
    ASSERT_TRUE(value);
    EXPECT_EQ(write_canonical_json(*value),
              R"({"":6,"B":4,"a":{"Z":false,"z":[1,{"x":true,"y":null}]},"b":5,"é":3,"中":2})");
    EXPECT_EQ(write_canonical_json(Json::object()), "{}");
    EXPECT_EQ(write_canonical_json(Json::array()), "[]");
    EXPECT_EQ(write_canonical_json(parse_json("[[],{},[[]]]").value()), "[[],{},[[]]]");
}

TEST(CanonicalJson, DeepNestingDoesNotExhaustTheStack) {
    // Deeper than any text the reader accepts, so built by hand.
    constexpr std::size_t depth = 200'000;
    Json value = Json::array();
    Json* innermost = &value;
    for (std::size_t i = 1; i < depth; ++i) {
        innermost->push_back(Json::array());
        innermost = &innermost->back();
    }
    EXPECT_EQ(write_canonical_json(value), std::string(depth, '[') + std::string(depth, ']'));
}

TEST(CanonicalJson, StoredFormIsAFixedPoint) {
    auto table = testing::load_workspace_table();
    ASSERT_TRUE(table) << table.error().text;
    const std::string once = write_canonical_json(table->at("base"));
    auto reread = parse_json(once);
    ASSERT_TRUE(reread);
    EXPECT_EQ(write_canonical_json(*reread), once);
}

}  // namespace
}  // namespace pw
