/*
 * Pins the identifier and a few window settings against accidental change.
 */
#include "app/app_config.h"

#include <gtest/gtest.h>

namespace pw {
namespace {

TEST(AppConfig, IdentityAndMainWindow) {
    EXPECT_EQ(app_identity().identifier, kProductionIdentifier);
    // Spelled out because the check above compares the constant with its own copy.
    EXPECT_EQ(app_identity().identifier, "com.brolt.reference");
    const auto& main = main_window_config();
    EXPECT_EQ(main.label, "main");
    EXPECT_FALSE(main.visible_at_creation);
    EXPECT_FALSE(main.decorations);
    EXPECT_EQ(main.min_size.width, 960);
    EXPECT_EQ(main.min_size.height, 640);
}

}  // namespace
}  // namespace pw
