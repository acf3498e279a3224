/*
 * Checks the finished policy string: the default text in full, then a policy with added sources,
 * searched directive by directive.
 */
#include "web_assets/content_security_policy.h"

#include <gtest/gtest.h>

namespace pw {
namespace {

TEST(ContentSecurityPolicy, DirectivesInOrder) {
    // Holds for a build without PLUMWEFT_DEV_SERVER, which would add two localhost sources to
    // connect-src.
    EXPECT_EQ(content_security_policy(),
              "default-src 'self'; img-src 'self' cloudasset: asset: blob: data:; "
              "media-src 'self' cloudasset: asset: blob:; style-src 'self' 'unsafe-inline'; script-src 'self'; "
              "connect-src 'self' ipc:; font-src 'self' data:; object-src 'none'; frame-src 'none'");
}

TEST(ContentSecurityPolicy, AddedSourcesWidenOnlyTheirDirectives) {
    const std::string policy = content_security_policy({.media_src = {"http://127.0.0.1:4100"}, .connect_src = {"https:"}});
    // The closing semicolon in the search text shows that the added source comes last and nothing
    // follows it.
    EXPECT_NE(policy.find("media-src 'self' cloudasset: asset: blob: http://127.0.0.1:4100;"), std::string::npos);
    EXPECT_NE(policy.find("connect-src 'self' ipc: https:;"), std::string::npos);
    EXPECT_NE(policy.find("script-src 'self';"), std::string::npos);
}

}  // namespace
}  // namespace pw
