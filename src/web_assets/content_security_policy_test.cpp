#include "web_assets/content_security_policy.h"

#include <gtest/gtest.h>

namespace pw {
namespace {

TEST(ContentSecurityPolicy, DirectivesInOrder) {
    EXPECT_EQ(content_security_policy(),
              "default-src 'self'; img-src 'self' cloudasset: asset: blob: data:; "
              "media-src 'self' cloudasset: asset: blob:; style-src 'self' 'unsafe-inline'; script-src 'self'; "
              "connect-src 'self' ipc:; font-src 'self' data:; object-src 'none'; frame-src 'none'");
}

}  // namespace
}  // namespace pw
