/*
 * Checks the ordering and the parser's refusals through is_newer_release and
 * parse_release_version.
 */
#include "desktop/updates/release_version.h"

#include <gtest/gtest.h>

namespace pw {
namespace {

TEST(ReleaseVersion, OrdersAsSemanticVersioning) {
    // Each is older than the next.
    const char* ascending[] = {"1.1.2",        "1.1.10",      "1.2.0-alpha", "1.2.0-beta.2",
                               "1.2.0-beta.10", "1.2.0-rc.1", "1.2.0",       "10.0.0",
                               "18446744073709551616.0.0"};
    // Neighbours are compared in both directions. The last entry's major number is 2^64, one more
    // than an unsigned 64-bit integer holds, so it needs the digit strings.
    for (size_t i = 0; i + 1 < std::size(ascending); ++i) {
        EXPECT_TRUE(is_newer_release(ascending[i + 1], ascending[i])) << ascending[i + 1] << " > " << ascending[i];
        EXPECT_FALSE(is_newer_release(ascending[i], ascending[i + 1])) << ascending[i];
    }
    // The suffix and build metadata leave the order equal, and equal is not newer.
    EXPECT_FALSE(is_newer_release("1.2.0 Beta", "1.2.0"));
    EXPECT_FALSE(is_newer_release("1.2.0+build.7", "1.2.0"));
    EXPECT_FALSE(is_newer_release("1.2.0", "1.2.0"));
}

TEST(ReleaseVersion, RefusesWhatIsNoVersion) {
    for (const char* text : {"01.2.3", "1.02.3", "1.2", "1.2.3.4", "1.2.3-01", "1.2.3-", "1.2.3+", "v1.2.3",
                             "1.2.3-beta..1", "1.2.3 beta", ""}) {
        EXPECT_FALSE(parse_release_version(text)) << text;
    }
    EXPECT_TRUE(parse_release_version(" 1.2.3-0.x-y+exp.sha.5114f85 "));
    // The prefix has 6 characters, so 95 more make 101, one over the limit.
    EXPECT_FALSE(parse_release_version("1.2.3-" + std::string(95, 'a')));
    EXPECT_FALSE(is_newer_release("2.0.0", "not a version"));
}

}  // namespace
}  // namespace pw
