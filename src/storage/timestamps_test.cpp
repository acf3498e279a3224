/*
 * Pins the text that format_timestamp and now_timestamp write, then which stored times
 * whole_seconds_since accepts and how it rounds them. The reading test measures each row back from
 * the fixed instant kAt, so its answers do not depend on the real time.
 */
#include <gtest/gtest.h>

#include "storage/timestamps.h"

namespace pw {
namespace {

constexpr std::int64_t kAt = 1'769'846'709'042;  // 2026-01-31T08:05:09.042Z

TEST(Timestamps, FormatsUtcWithThreeFractionDigits) {
    EXPECT_EQ(format_timestamp(kAt), "2026-01-31T08:05:09.042Z");
    EXPECT_EQ(format_timestamp(0), "1970-01-01T00:00:00.000Z");
    // One millisecond before the epoch has to borrow from the whole second: it is second -1 plus
    // 999 ms, not second 0 minus 1 ms.
    EXPECT_EQ(format_timestamp(-1), "1969-12-31T23:59:59.999Z");
    EXPECT_EQ(format_timestamp(951'782'400'000), "2000-02-29T00:00:00.000Z");
    FakeClock clock(0);
    // The division drops the 42 ms, which is why the expected text ends in .000Z.
    clock.set_seconds(kAt / 1000);
    EXPECT_EQ(now_timestamp(clock), "2026-01-31T08:05:09.000Z");
}

TEST(Timestamps, ReadsWhatTheSnapshotRuleAccepts) {
    struct Case {
        const char* text;
        std::optional<std::int64_t> seconds_before_kat;
    } cases[] = {
        {"2026-01-31T08:05:09.042Z", 0},
        {"2026-01-31t08:04:09.042z", 60},
        {"2026-01-31 08:04:09.043Z", 59},  // 59.999 s truncates toward zero
        {"2026-01-31T08:04:09Z", 60},
        {"2026-01-31T08:04:09.042123456789Z", 59},
        {"2026-01-31T09:04:09.042+01:00", 60},
        {"2026-01-31T07:04:09.042-01:00", 60},
        {"2026-01-31T08:06:09.042Z", -60},  // in the future
        {"2026-01-31T08:05:10.041Z", 0},    // -0.999 s truncates to 0
        {"2024-02-29T08:05:09.042Z", 702 * 86'400},
        {"2025-02-29T08:05:09.042Z", std::nullopt},  // no such day
        {"2026-13-01T00:00:00Z", std::nullopt},
        {"2026-01-31T24:00:00Z", std::nullopt},
        {"2026-01-31T08:05:09.Z", std::nullopt},
        {"2026-01-31T08:05:09.042", std::nullopt},  // no offset
        {"2026-01-31T08:05:09.042+0100", std::nullopt},
        {"2026-01-31_08:05:09Z", std::nullopt},
        {"26-01-31T08:05:09Z", std::nullopt},
        {"2026-01-31T08:05:09Z ", std::nullopt},
        {"", std::nullopt},
        {"garbage", std::nullopt},
    };
    for (const Case& c : cases) {
        // nullopt compares equal only to nullopt, so a refused text cannot pass as 0 seconds.
        EXPECT_EQ(whole_seconds_since(c.text, kAt), c.seconds_before_kat) << c.text;
    }
}

}  // namespace
}  // namespace pw
