/*
 * Runs fixed pairs of bytes and text through both encoders and the decoder, then gives the decoder
 * text it must refuse.
 */
#include "core/base64.h"

#include <gtest/gtest.h>

namespace pw {
namespace {

TEST(Base64, Rfc4648Vectors) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xfb\xff", "+/8="},
    };
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(base64_encode(bytes), text);
        // A non-empty start shows that appending keeps what is already there.
        std::string appended = "{\"a\":\"";
        append_base64(appended, bytes);
        EXPECT_EQ(appended, "{\"a\":\"" + text);
        EXPECT_EQ(base64_decode(text), bytes);
    }
}

TEST(Base64, DecodingRefusesAnythingButCanonicalPaddedText) {
    // "Zm9=" fails because "9" is 61, whose low two bits fit in no byte.
    for (const char* text : {"Zg", "Zg=", "Zh==", "Zm9=", "Z===", "Zm9v\n", "Zm 9", "Zg==Zg==", "Zm9-", "====", "="}) {
        EXPECT_EQ(base64_decode(text), std::nullopt) << text;
    }
}

}  // namespace
}  // namespace pw
