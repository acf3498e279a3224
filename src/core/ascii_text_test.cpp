/*
 * Checks the ASCII text helpers at their edges: bytes outside ASCII, unequal lengths, blank-only
 * text and empty parts.
 */
#include "core/ascii_text.h"

#include <gtest/gtest.h>

namespace pw {
namespace {

TEST(AsciiText, FoldsOnlyAsciiLetters) {
    // "É" in UTF-8 is 0xC3 0x89: neither byte may change.
    EXPECT_EQ(ascii_lowercase("Content-Type: \xC3\x89T\xC3\xA9"), "content-type: \xC3\x89t\xC3\xA9");
    EXPECT_TRUE(equals_ignoring_ascii_case("Accept-Language", "accept-language"));
    EXPECT_FALSE(equals_ignoring_ascii_case("accept", "accepted"));
    // É and é differ only in their second byte, 0x89 against 0xA9, which is not folded.
    EXPECT_FALSE(equals_ignoring_ascii_case("\xC3\x89", "\xC3\xA9"));
    EXPECT_TRUE(starts_with_ignoring_ascii_case("FILE:///tmp", "file:"));
    EXPECT_FALSE(starts_with_ignoring_ascii_case("fil", "file:"));
}

TEST(AsciiText, TrimsAndSplits) {
    EXPECT_EQ(trim_spaces_and_tabs(" \t zh-CN;q=0.8\t "), "zh-CN;q=0.8");
    EXPECT_EQ(trim_spaces_and_tabs(" \t "), "");
    // CR and LF are not blanks here and stay.
    EXPECT_EQ(trim_spaces_and_tabs("\r\nx\r\n"), "\r\nx\r\n");
    const std::vector<std::string_view> parts = split_at("a,,b", ",");
    EXPECT_EQ(parts, (std::vector<std::string_view>{"a", "", "b"}));
    // The text ends with the separator, so an empty last part follows.
    const std::vector<std::string_view> lines = split_at("GET / HTTP/1.1\r\nHost: x\r\n", "\r\n");
    EXPECT_EQ(lines, (std::vector<std::string_view>{"GET / HTTP/1.1", "Host: x", ""}));
    // Empty text still gives one part, not none.
    EXPECT_EQ(split_at("", ";"), (std::vector<std::string_view>{""}));
}

}  // namespace
}  // namespace pw
