#include "core/json.h"

#include <gtest/gtest.h>

namespace pw {
namespace {

TEST(Json, ParseFailureIsAValueNotAnException) {
    auto bad = parse_json("{\"a\":");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().text.rfind("invalid JSON: ", 0), 0u);
    EXPECT_FALSE(parse_json("1 2"));
    EXPECT_FALSE(parse_json(""));
}

TEST(Json, KeysSortedAndLastRepeatedKeyWins) {
    auto v = parse_json(R"({"b":1,"a":2,"b":3})");
    ASSERT_TRUE(v);
    EXPECT_EQ(to_json_text(*v), R"({"a":2,"b":3})");
}

TEST(Json, InvalidUtf8IsReplacedWhenWriting) {
    Json v = std::string("a\xff" "b");
    EXPECT_EQ(to_json_text(v), "\"a\xEF\xBF\xBD" "b\"");
}

TEST(Json, LoneSurrogateEscapesReadAsReplacementCharacter) {
    const std::string fffd = "\xEF\xBF\xBD";
    struct Case {
        const char* text;
        std::string expected;
    };
    const Case cases[] = {
        {R"(["a\ud800"])", "a" + fffd},
        {R"(["\uDC00b"])", fffd + "b"},
        {R"(["\ud800\ud800\udc00"])", fffd + "\xF0\x90\x80\x80"},
        {R"(["\ud83d\ude00"])", "\xF0\x9F\x98\x80"},
        {R"(["\ud800x\udc00"])", fffd + "x" + fffd},
        {R"(["\\ud800"])", "\\ud800"},  // an escaped backslash, not an escape
        {R"(["\ud800\n"])", fffd + "\n"},
        {R"(["\ud800"])", fffd},
    };
    for (const auto& c : cases) {
        auto v = parse_json(c.text);
        ASSERT_TRUE(v) << c.text << ": " << v.error().text;
        EXPECT_EQ(v->at(0).get<std::string>(), c.expected) << c.text;
    }
    // Keys are strings too.
    auto key = parse_json(R"({"\udbff":1})");
    ASSERT_TRUE(key);
    EXPECT_TRUE(key->contains(fffd));
}

TEST(Json, MalformedEscapesStillFail) {
    EXPECT_FALSE(parse_json(R"(["\ud80"])"));
    EXPECT_FALSE(parse_json(R"(["\u"])"));
    EXPECT_FALSE(parse_json(R"(["\ud800\u12"])"));
    EXPECT_FALSE(parse_json(R"(\ud800)"));
}

}  // namespace
}  // namespace pw
