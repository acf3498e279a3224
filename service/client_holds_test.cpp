/*
 * Drives ClientHolds with made-up times to check its token bucket, its grouping of IPv6 addresses
 * and its size bound without waiting on a clock.
 */
#include <gtest/gtest.h>

#include "service/client_holds.h"

namespace pw::service {
namespace {

// Each try happens at the same at_ms, so no tokens are earned in between and the count shows what
// the bucket held.
int admitted(ClientHolds& holds, std::string_view address, int tries, std::int64_t at_ms) {
    int in = 0;
    for (int i = 0; i < tries; ++i) in += holds.admit_connection(address, at_ms) ? 1 : 0;
    return in;
}

TEST(ClientHolds, AHeldClientGetsItsBurstThenItsRateUntilTheHoldEnds) {
    ClientHolds holds({.hold_ms = 60'000, .connections_per_second = 4, .connection_burst = 16});
    EXPECT_EQ(admitted(holds, "127.0.9.1", 100, 0), 100);  // nobody is held yet
    holds.hold("127.0.9.1", 1'000);
    EXPECT_EQ(admitted(holds, "127.0.9.1", 100, 1'000), 16);
    // The burst was spent at 1'000; 500 ms at 4 per second earn 2 tokens.
    EXPECT_EQ(admitted(holds, "127.0.9.1", 100, 1'500), 2);
    EXPECT_EQ(admitted(holds, "127.0.9.2", 100, 1'500), 100);
    // Refused again meanwhile: the hold runs from the latest refusal.
    holds.hold("127.0.9.1", 30'000);
    EXPECT_LE(admitted(holds, "127.0.9.1", 100, 89'999), 16);
    EXPECT_EQ(admitted(holds, "127.0.9.1", 100, 90'000), 100);
}

TEST(ClientHolds, AnIpv6ClientIsHeldByItsSlash64) {
    // At a rate of 0 the single token never returns, so another address in the same /64 finds it
    // spent.
    ClientHolds holds({.hold_ms = 60'000, .connections_per_second = 0, .connection_burst = 1});
    holds.hold("2001:db8:1:2::/64", 0);
    EXPECT_EQ(admitted(holds, "2001:db8:1:2::5", 1, 10), 1);
    EXPECT_EQ(admitted(holds, "2001:db8:1:2:ffff::9", 10, 10), 0);
    EXPECT_EQ(admitted(holds, "2001:db8:1:3::5", 10, 10), 10);
}

TEST(ClientHolds, RemembersNoMoreClientsThanItsBound) {
    // With no burst and no rate a held client never gets in, so one try tells whether it is held.
    ClientHolds holds({.hold_ms = 1'000, .connections_per_second = 0, .connection_burst = 0, .most_held = 2});
    holds.hold("10.0.0.1", 0);
    holds.hold("10.0.0.2", 0);
    holds.hold("10.0.0.3", 0);  // no room: not held
    EXPECT_EQ(admitted(holds, "10.0.0.3", 1, 10), 1);
    EXPECT_EQ(admitted(holds, "10.0.0.1", 1, 10), 0);
    // Once the first holds end, there is room again.
    holds.hold("10.0.0.3", 2'000);
    EXPECT_EQ(admitted(holds, "10.0.0.3", 1, 2'010), 0);
}

}  // namespace
}  // namespace pw::service
