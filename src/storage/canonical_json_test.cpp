#include "storage/canonical_json.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>
#include <simdjson.h>

#include "core/json.h"
#include "core/json_document.h"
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

// The form JSON.stringify(value, null, 2) gives for a value whose keys are
// sorted: what a person reading a package's manifest sees.
TEST(CanonicalJson, TheIndentedLayoutPutsEachMemberOnALineOfItsOwn) {
    const Json value = *parse_json(R"({"b":[1,{"d":null,"c":"x"},[],{}],"a":0.1,"e":{"f":[true]}})");
    EXPECT_EQ(write_canonical_json(value, FloatForm::JavaScript, JsonLayout::Indented),
              "{\n  \"a\": 0.1,\n  \"b\": [\n    1,\n    {\n      \"c\": \"x\",\n      \"d\": null\n    },\n"
              "    [],\n    {}\n  ],\n  \"e\": {\n    \"f\": [\n      true\n    ]\n  }\n}");
    EXPECT_EQ(write_canonical_json(Json::object(), FloatForm::JavaScript, JsonLayout::Indented), "{}");
    EXPECT_EQ(write_canonical_json(Json(5.0), FloatForm::JavaScript, JsonLayout::Indented), "5");
    EXPECT_EQ(write_canonical_json(value, FloatForm::JavaScript, JsonLayout::Compact), write_canonical_json(value));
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

// Plain runs are copied a word at a time: a byte that needs care must be
// found wherever it falls against the word boundaries, in either writer.
TEST(CanonicalJson, EscapesAndRepairsAtEveryPositionOfALongString) {
    struct Case {
        std::string byte;
        std::string written;
    };
    const Case cases[] = {
        {"\"", "\\\""}, {"\\", "\\\\"}, {"\n", "\\n"}, {"\x01", "\\u0001"},
        {"\xff", "\xEF\xBF\xBD"}, {"中", "中"}, {"\x7f", "\x7f"},
    };
    for (const Case& c : cases) {
        for (std::size_t at = 0; at <= 20; ++at) {
            const std::string head(at, 'a');
            const std::string tail(20 - at, 'z');
            const std::string text = head + c.byte + tail;
            const std::string expected = "\"" + head + c.written + tail + "\"";
            EXPECT_EQ(write_canonical_json(Json(text)), expected) << c.written << " at " << at;
            if (c.byte == "\xff") continue;  // the tape reader refuses invalid UTF-8
            auto tape = JsonDocument::parse(write_canonical_json(Json(text)));
            ASSERT_TRUE(tape);
            EXPECT_EQ(write_canonical_element(tape.value()->root()), expected) << c.written << " at " << at;
        }
    }
}

// The digits of the standard library's shortest form, and where the point
// goes: 0.digits x 10^point.
struct Digits {
    std::string digits;
    int point = 0;
    bool operator==(const Digits&) const = default;
};

Digits standard_digits(double value) {
    char text[64];
    const auto end = std::to_chars(text, text + sizeof text, std::fabs(value), std::chars_format::scientific).ptr;
    const std::string form(text, end);
    const std::size_t e = form.find('e');
    Digits d;
    d.digits = form.substr(0, 1) + (e > 1 ? form.substr(2, e - 2) : "");
    d.point = std::atoi(form.c_str() + e + 1) + 1;
    return d;
}

// The same read back from a written number (plain or with an exponent).
Digits written_digits(std::string text) {
    if (text.front() == '-') text.erase(0, 1);
    int exponent = 0;
    if (const std::size_t e = text.find('e'); e != std::string::npos) {
        exponent = std::atoi(text.c_str() + e + 1);
        text.resize(e);
    }
    const std::size_t dot = text.find('.');
    int point = static_cast<int>(dot == std::string::npos ? text.size() : dot) + exponent;
    if (dot != std::string::npos) text.erase(dot, 1);
    const std::size_t first = text.find_first_not_of('0');
    point -= static_cast<int>(first);
    text.erase(0, first);
    text.erase(text.find_last_not_of('0') + 1);
    return {text, point};
}

// The shortest digits are computed here, not by the standard library: held
// to it on random bit patterns, every power of two and its neighbours, the
// subnormals' ends and short decimals.
TEST(CanonicalJson, ShortestDigitsAgreeWithTheStandardLibrary) {
    std::vector<double> values;
    std::mt19937_64 random(20261215);
    for (int i = 0; i < 200'000; ++i) {
        const std::uint64_t bits = random();
        double value;
        std::memcpy(&value, &bits, sizeof value);
        values.push_back(value);
        values.push_back(static_cast<double>(bits % 100'000'000) / std::pow(10.0, static_cast<int>(bits % 23)));
    }
    for (int e = -1074; e <= 1023; ++e) {
        const double power = std::ldexp(1.0, e);
        values.insert(values.end(), {power, std::nextafter(power, 0.0), std::nextafter(power, 2 * power)});
    }
    for (std::uint64_t m = 1; m < 2000; ++m) {
        for (const std::uint64_t bits : {m, std::uint64_t{0x7FEFFFFFFFFFFFFF} - m, std::uint64_t{0x0010000000000000} - m}) {
            double value;
            std::memcpy(&value, &bits, sizeof value);
            values.push_back(value);
        }
    }
    int failures = 0;
    for (const double value : values) {
        if (!std::isfinite(value) || value == 0.0) continue;
        const Digits expected = standard_digits(value);
        for (const std::string& written : {format_js_number(value), format_marked_float(value)}) {
            if (written_digits(written) == expected) continue;
            ADD_FAILURE() << written << " for " << std::hexfloat << value << ", expected digits " << expected.digits
                          << " point " << expected.point;
            if (++failures == 10) return;
        }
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
