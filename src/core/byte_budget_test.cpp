/*
 * Runs threads against one budget and checks its counters after they join, using short sleeps to
 * make the holders overlap.
 */
#include "core/byte_budget.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace pw {
namespace {

using namespace std::chrono_literals;

TEST(ByteBudget, AWaiterGetsItsShareOnlyOnceEnoughIsReleased) {
    ByteBudget budget(100);
    auto first = budget.acquire(70);
    std::atomic<bool> got{false};
    std::thread waiter([&] {
        auto second = budget.acquire(40);
        got = true;
    });
    // 70 + 40 exceeds 100, so the waiter must still be blocked after this pause.
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(got.load());
    first.reset();
    waiter.join();
    EXPECT_TRUE(got.load());
    EXPECT_EQ(budget.in_use(), 0u);
    // The 70 bytes go back before the 40 are granted, so the peak is 70, not 110.
    EXPECT_EQ(budget.peak(), 70u);
}

TEST(ByteBudget, ManyHoldersNeverExceedTheTotalAndALargeRequestIsNotPassedOver) {
    ByteBudget budget(64);
    std::vector<std::thread> threads;
    for (int i = 0; i < 16; ++i) {
        threads.emplace_back([&, i] {
            // Two shares of 24 fit together, a third would make 72; the request for 64 needs the
            // budget empty.
            auto share = budget.acquire(i == 3 ? 64 : 24);
            std::this_thread::sleep_for(2ms);
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_LE(budget.peak(), 64u);
    EXPECT_EQ(budget.in_use(), 0u);
    // More than the whole budget is served as the whole budget, not for ever delayed.
    auto all = budget.acquire(1000);
    EXPECT_EQ(budget.in_use(), 64u);
}

}  // namespace
}  // namespace pw
