/*
 * Feeds runs of death times to a fresh CrashCount and checks the answer to the last one.
 */
#include "host/crash_count.h"

#include <gtest/gtest.h>

#include <vector>

namespace pw {
namespace {

using std::chrono::seconds;

TEST(CrashCount, OnlyASecondDeathWithinAMinuteGivesUp) {
    struct Case {
        std::vector<int> at_seconds;
        CrashAction last;
    };
    // The limit is exclusive: 59 seconds apart gives up, 60 reloads. In {0, 120, 150} the gap of
    // 30 seconds to the latest death decides, not the 150 to the first.
    const Case cases[] = {
        {{0}, CrashAction::Reload},
        {{0, 59}, CrashAction::GiveUp},
        {{0, 60}, CrashAction::Reload},
        {{0, 3 * 86400}, CrashAction::Reload},  // days apart: the old death no longer counts
        {{0, 120, 150}, CrashAction::GiveUp},
        {{0, 50, 200}, CrashAction::Reload},
    };
    for (const Case& c : cases) {
        CrashCount count;
        // Only differences between times matter, so the offset is arbitrary.
        const auto start = std::chrono::steady_clock::time_point{} + seconds(1000);
        CrashAction action = CrashAction::Reload;
        for (int at : c.at_seconds) action = count.on_crash(start + seconds(at));
        EXPECT_EQ(action, c.last) << "deaths: " << c.at_seconds.size() << ", last at " << c.at_seconds.back();
    }
}

}  // namespace
}  // namespace pw
