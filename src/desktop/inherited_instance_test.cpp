/*
 * Tests the text form of the two descriptor numbers and then a round trip through the real
 * environment. The round trip plays both sides of an exec in one process: it hands a socket pair
 * on, checks the flags, and takes the numbers back. No exec happens, so what is checked is the
 * state that an exec would carry over.
 */
#include "desktop/inherited_instance.h"

#include <fcntl.h>
#include <sys/socket.h>

#include <cstdlib>

#include <gtest/gtest.h>

namespace pw {
namespace {

TEST(InheritedInstance, TheValueNamesTwoDifferentDescriptorsOrNothing) {
    struct Case {
        const char* value;
        std::optional<InstanceDescriptors> expected;
    };
    // The last row overflows int, which from_chars reports as an error instead of wrapping.
    const Case cases[] = {
        {"3,4", InstanceDescriptors{3, 4}},
        {"12,0", InstanceDescriptors{12, 0}},
        {"", std::nullopt},
        {"3", std::nullopt},
        {"3,", std::nullopt},
        {",4", std::nullopt},
        {"3,3", std::nullopt},
        {"-1,4", std::nullopt},
        {"3,4,5", std::nullopt},
        {" 3,4", std::nullopt},
        {"3,4x", std::nullopt},
        {"99999999999,4", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto parsed = parse_inherited_instance(c.value);
        ASSERT_EQ(parsed.has_value(), c.expected.has_value()) << c.value;
        if (parsed) {
            EXPECT_EQ(parsed->lock, c.expected->lock) << c.value;
            EXPECT_EQ(parsed->listener, c.expected->listener) << c.value;
        }
    }
    EXPECT_EQ(parse_inherited_instance(inherited_instance_value({7, 9}))->listener, 9);
}

TEST(InheritedInstance, HandingOnKeepsBothOpenAcrossExecAndTakingRemovesTheName) {
    int pair[2];
    // Created with close-on-exec set, so the check after handing on proves that the flag was
    // cleared.
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    ASSERT_TRUE(hand_on_at_exec({pair[0], pair[1]}));
    for (int fd : pair) EXPECT_EQ(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << fd;

    const auto taken = take_inherited_instance();
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->lock, pair[0]);
    EXPECT_EQ(taken->listener, pair[1]);
    EXPECT_EQ(std::getenv(std::string(kInheritedInstanceVariable).c_str()), nullptr);
    // The first take removed the variable, so a second one finds nothing.
    EXPECT_FALSE(take_inherited_instance());

    // A malformed value is removed as well, and names nothing.
    ::setenv(std::string(kInheritedInstanceVariable).c_str(), "3", 1);
    EXPECT_FALSE(take_inherited_instance());
    EXPECT_EQ(std::getenv(std::string(kInheritedInstanceVariable).c_str()), nullptr);
    for (int fd : pair) ::close(fd);
}

}  // namespace
}  // namespace pw
