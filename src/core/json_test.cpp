#include "core/json.h"
#include "core/json_document.h"

#include <gtest/gtest.h>

#include <future>

#include "core/blocking_pool.h"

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

TEST(Json, ARawNulByteAnywhereIsInvalid) {
    using namespace std::string_literals;
    struct Case {
        std::string text;
        std::size_t offset;
    };
    const Case cases[] = {
        {"{\"a\":1}\0{\"b\":2}"s, 7},  // the library alone would stop here and accept {"a":1}
        {"{\"a\":1}\0"s, 7},
        {"{\"a\":1} \n\0"s, 9},
        {"\0"s, 0},
        {"[\"a\0b\"]"s, 3},  // inside a string
        {"{\"a\0\":1}"s, 3},  // inside a key
        {"[1,\0 2]"s, 3},
    };
    for (const Case& c : cases) {
        for (auto parse : {parse_json, parse_json_unique_keys}) {
            auto parsed = parse(c.text);
            ASSERT_FALSE(parsed) << c.offset;
            EXPECT_EQ(parsed.error().text, "invalid JSON: raw NUL byte at offset " + std::to_string(c.offset));
        }
    }
    // The escaped form is a string's U+0000, as ever.
    auto escaped = parse_json(R"(["a\u0000b"])");
    ASSERT_TRUE(escaped);
    EXPECT_EQ(escaped->at(0).get<std::string>(), "a\0b"s);
}

std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

std::string nested_objects(std::size_t depth) {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i) text += "{\"k\":";
    text += "0";
    text.append(depth, '}');
    return text;
}

TEST(Json, NestingDeeperThanTheLimitIsInvalidAtAnyDepth) {
    const std::string too_deep = "invalid JSON: nested deeper than 512 levels";
    for (auto parse : {parse_json, parse_json_unique_keys}) {
        EXPECT_TRUE(parse(nested_arrays(kMaxJsonDepth)));
        EXPECT_TRUE(parse(nested_objects(kMaxJsonDepth)));
        for (std::size_t depth : {kMaxJsonDepth + 1, std::size_t{300'000}}) {
            for (const std::string& text : {nested_arrays(depth), nested_objects(depth)}) {
                auto parsed = parse(text);
                ASSERT_FALSE(parsed) << depth;
                EXPECT_EQ(parsed.error().text, too_deep);
            }
        }
        // Depth, not size: a long flat list is fine, and the limit counts
        // open containers, not those already closed.
        std::string wide = "[";
        for (int i = 0; i < 2000; ++i) wide += (i ? ",[]" : "[]");
        EXPECT_TRUE(parse(wide + "]"));
        // A text cut short deep inside still reports the depth once past it.
        EXPECT_EQ(parse(std::string(100'000, '[')).error().text, too_deep);
    }
}

// Copy, comparison, writing and destruction of the deepest value a text can
// give must fit a pool thread's stack: the library does the first three by
// recursion.
TEST(Json, TheDeepestReadableValueSurvivesCopyCompareAndWriteOnAPoolThread) {
    BlockingPool pool;
    std::promise<std::string> done;
    pool.spawn(
        [&] {
            const std::string text = nested_objects(kMaxJsonDepth);
            auto parsed = parse_json(text);
            if (!parsed) return done.set_value(parsed.error().text);
            const Json copy = *parsed;
            if (!(copy == *parsed)) return done.set_value("copy differs");
            if (to_json_text(copy) != text) return done.set_value("text differs");
            if (to_pretty_json_text(copy).empty()) return done.set_value("no pretty text");
            done.set_value("ok");
        },
        [&](std::string description) { done.set_value(description); });
    EXPECT_EQ(done.get_future().get(), "ok");
}

TEST(JsonUniqueKeys, RefusesAKeyRepeatedWithinOneObjectOnly) {
    EXPECT_TRUE(parse_json_unique_keys(R"({"a":1,"b":{"a":2},"c":[{"a":3},{"a":4}]})"));
    EXPECT_TRUE(parse_json_unique_keys("null"));
    for (const char* text : {R"({"a":1,"a":1})", R"({"x":{"b":1,"b":2}})", R"([{"k":1,"k":2}])",
                             R"({"a":1,"\u0061":2})"}) {
        auto parsed = parse_json_unique_keys(text);
        ASSERT_FALSE(parsed) << text;
        EXPECT_EQ(parsed.error().text, "invalid JSON: repeated key") << text;
    }
    EXPECT_FALSE(parse_json_unique_keys("{\"a\":"));
    EXPECT_FALSE(parse_json_unique_keys(""));
}

// The tape reads the records of the outbox; it must give the value model's
// reader's value or its verdict on every text, the ones it hands back to
// that reader included.
TEST(JsonUniqueKeys, TheTapeReaderAgreesWithTheValueModelsReader) {
    const std::string cases[] = {
        R"({"a":1,"b":{"a":2},"c":[{"a":3},{"a":4}]})",
        R"({"a":{"x":1,"y":{"q":1}},"b":{"q":2,"x":3}})",  // one key in two objects of one depth
        R"({"a":{"x":1,"y":{"q":1}},"b":{"q":2,"q":3}})",
        R"({"k":{"k":{"k":1}},"j":[{"k":1,"j":2},{"k":2}]})",
        R"({"z":1,"y":2,"x":3,"w":4,"v":5,"u":6,"t":7,"s":8,"r":9,"z":10})",
        R"({"a":1,"\u0061":2})",
        R"([{"k":1,"k":2}])",
        R"({"n":-0.0,"i":-7,"u":18446744073709551615,"f":1e400,"e":2.5e-3,"s":"\u00e9\ud83d\ude00"})",
        R"({"big":123456789012345678901234567890})",  // beyond 64 bits: the tape refuses it
        "\xEF\xBB\xBF{\"bom\":1}",
        R"({"lone":"\ud800"})",
        std::string("{\"a\":1}\0", 8),
        R"({"a":)",
        "",
        "[1,2,]",
        "null",
        nested_objects(kMaxJsonDepth),
        nested_objects(kMaxJsonDepth + 1),
    };
    for (const std::string& text : cases) {
        const auto expected = parse_json_unique_keys(text);
        const auto read = read_json_unique_keys(text);
        ASSERT_EQ(read.has_value(), expected.has_value()) << text.substr(0, 80);
        if (expected) {
            EXPECT_EQ(to_json_text(*read), to_json_text(*expected)) << text.substr(0, 80);
            EXPECT_EQ(read->dump(), expected->dump()) << text.substr(0, 80);
        } else {
            EXPECT_EQ(read.error().text, expected.error().text) << text.substr(0, 80);
        }
    }
}

}  // namespace
}  // namespace pw

namespace pw {
namespace {

TEST(JsonString, WritesAsTheValueModelDoes) {
    std::string every_ascii;
    for (int c = 0; c < 128; ++c) every_ascii += static_cast<char>(c);
    const std::string cases[] = {"", "plain", "\"quoted\" and \\back\\", every_ascii, "中文 \xF0\x9F\x98\x80 é", "\x7f\n\t"};
    for (const std::string& text : cases) {
        std::string written = "[";
        append_json_string(written, text);
        written += "]";
        EXPECT_EQ(written, to_json_text(Json::array({text}))) << text;
    }
}

// The scan goes a word at a time: an escape at any place in a word, or in
// the short tail, is still written.
TEST(JsonString, EscapesAtEveryPlaceInAWord) {
    for (const std::string special : {"\"", "\\", "\x01", "\x1f", "\n", " ", "\x7f", "\xC3\xA9"}) {
        for (std::size_t at = 0; at <= 19; ++at) {
            std::string text = std::string(at, 'a') + special + std::string(19 - at, 'b');
            std::string written = "[";
            append_json_string(written, text);
            written += "]";
            EXPECT_EQ(written, to_json_text(Json::array({text}))) << at << " " << special;
        }
    }
}

}  // namespace
}  // namespace pw
