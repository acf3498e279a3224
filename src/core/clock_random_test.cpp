/*
 * Checks the clocks, the UUID maker and the secret holder, with a settable clock and a predictable
 * byte source where exact results are wanted.
 */
#include <gtest/gtest.h>

#include <set>

#include "core/clock.h"
#include "core/random.h"
#include "core/secret.h"

namespace pw {
namespace {

TEST(Clock, FakeClockRoundsMillisecondsDownAlsoBefore1970) {
    FakeClock clock(100);
    EXPECT_EQ(clock.unix_seconds(), 100);
    clock.set_seconds(-1);
    // Held as -1000 ms, which unix_seconds turns into -((1000 + 999) / 1000) = -1; without the
    // integer division's truncation it would not be whole.
    EXPECT_EQ(clock.unix_seconds(), -1);
    EXPECT_EQ(clock.unix_millis(), -1000);
    clock.advance_seconds(2);
    EXPECT_EQ(clock.unix_seconds(), 1);
}

TEST(Clock, SystemSecondsAgreeWithMillis) {
    const auto s = now_unix_seconds();
    const auto ms = now_unix_millis();
    // Seconds are read first, so the later milliseconds may have crossed into the next second but
    // should not lag behind.
    EXPECT_LE(s, ms / 1000);
    EXPECT_LE(ms / 1000 - s, 1);
    EXPECT_GT(s, 1'600'000'000);
}

// Yields F0, F1 and so on across calls, wrapping to 00 after FF, so the expected UUID can be
// written out in full.
class CountingRandom final : public RandomSource {
public:
    void fill(std::span<std::uint8_t> out) override {
        for (auto& b : out) b = next_++;
    }

private:
    std::uint8_t next_ = 0xF0;
};

TEST(Random, UuidV4HasVersionAndVariantBitsWhateverTheBytes) {
    CountingRandom counting;
    // Byte 6 goes from f6 to 46, and byte 8 from f8 (1111 1000) to b8 (1011 1000).
    const std::string id = random_uuid_v4(counting);
    // bytes f0 f1 f2 ... : version nibble forced to 4, variant to 10xx
    EXPECT_EQ(id, "f0f1f2f3-f4f5-46f7-b8f9-fafbfcfdfeff");

    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        const std::string random = random_uuid_v4(system_random());
        ASSERT_EQ(random.size(), 36u);
        EXPECT_EQ(random[14], '4');
        // Index 19 is the first digit after the third hyphen; the bits 10xx allow just 8, 9, a and
        // b.
        EXPECT_NE(std::string("89ab").find(random[19]), std::string::npos);
        seen.insert(random);
    }
    EXPECT_EQ(seen.size(), 100u);
}

TEST(Secret, WipeEmptiesAndMovesLeaveOneOwner) {
    Secret secret(std::string_view("token-value"));
    Secret moved = std::move(secret);
    EXPECT_EQ(moved.view(), "token-value");
    EXPECT_TRUE(secret.empty());  // NOLINT(bugprone-use-after-move): the moved-from state is part of the contract
    moved.wipe();
    EXPECT_TRUE(moved.empty());

    std::string text = "password";
    zero_secret_text(text);
    EXPECT_TRUE(text.empty());
    EXPECT_EQ(text.data()[0], '\0');
}

}  // namespace
}  // namespace pw
