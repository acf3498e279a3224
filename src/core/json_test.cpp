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

}  // namespace
}  // namespace pw
