/*
 * Runs a table of whole, cut-short and malformed escapes through the decoder, along with bytes
 * that are not UTF-8.
 */
#include "core/percent_decode.h"

#include <gtest/gtest.h>

#include <string>

namespace pw {
namespace {

TEST(PercentDecodePath, EscapesAndInvalidUtf8) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"", ""},
        {"%", "%"},
        {"%4", "%4"},
        {"%41", "A"},
        {"%4g", "%4g"},
        {"%%41", "%A"},
        {"a%2Fb", "a/b"},
        {"%00", std::string(1, '\0')},
        {"%E5%BE", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"%ED%A0%80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a UTF-16 surrogate is not UTF-8
    };
    // In "%%41" the first "%" stays literal and scanning resumes at the second, giving "%A".
    for (const auto& c : cases) {
        EXPECT_EQ(percent_decode_path(c.in), c.out) << c.in;
    }
}

}  // namespace
}  // namespace pw
