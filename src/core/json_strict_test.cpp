/*
 * Checks that a key may recur in different objects but not within one, and that cut-short or empty
 * text fails.
 */
#include "core/json_strict.h"

#include <gtest/gtest.h>

namespace pw {
namespace {

TEST(JsonUniqueKeys, RefusesAKeyRepeatedWithinOneObjectOnly) {
    EXPECT_TRUE(parse_json_unique_keys(R"({"a":1,"b":{"a":2},"c":[{"a":3},{"a":4}]})"));
    EXPECT_TRUE(parse_json_unique_keys("null"));
    // The last text writes its second key as an escape, so keys must be compared after decoding.
    for (const char* text : {R"({"a":1,"a":1})", R"({"x":{"b":1,"b":2}})", R"([{"k":1,"k":2}])",
                             R"({"a":1,"\u0061":2})"}) {
        auto parsed = parse_json_unique_keys(text);
        ASSERT_FALSE(parsed) << text;
        EXPECT_EQ(parsed.error().text, "invalid JSON: repeated key") << text;
    }
    EXPECT_FALSE(parse_json_unique_keys("{\"a\":"));
    EXPECT_FALSE(parse_json_unique_keys(""));
}

}  // namespace
}  // namespace pw
