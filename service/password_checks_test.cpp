// The password-check queue's share per client and the order it hands freed
// turns out in, and the gate that lets a pair's checks run only as far as
// its failures leave room.

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <optional>
#include <thread>

#include "service/password_checks.h"

namespace pw::service {
namespace {

using namespace std::chrono_literals;

TEST(PasswordCheckQueue, AClientOverItsShareIsRefusedAndAFreedTurnGoesToTheClientWithFewestRunning) {
    PasswordCheckQueue queue({.at_once = 2, .waiting = 8, .per_client = 3, .wait = 5s});
    std::optional<PasswordCheckQueue::Turn> first(*queue.take_turn("a"));
    auto second = queue.take_turn("a");
    ASSERT_TRUE(second);
    std::atomic<int> order{0};
    std::atomic<int> a_waited{0}, b_waited{0};
    auto a_third = std::async(std::launch::async, [&] {
        auto turn = queue.take_turn("a");
        a_waited = ++order;
        return bool(turn);
    });
    std::this_thread::sleep_for(300ms);  // a's third waits first
    const auto refused = queue.take_turn("a");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text, "too_many_attempts");
    auto b_first = std::async(std::launch::async, [&] {
        auto turn = queue.take_turn("b");
        b_waited = ++order;
        return bool(turn);
    });
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(order.load(), 0);
    first.reset();  // a still runs one, b none: b goes first
    EXPECT_TRUE(b_first.get());
    EXPECT_TRUE(a_third.get());  // once b's turn ended
    EXPECT_EQ(b_waited.load(), 1);
    EXPECT_EQ(a_waited.load(), 2);
}

TEST(PasswordCheckQueue, AWaiterWithoutATurnInTimeIsBusy) {
    PasswordCheckQueue queue({.at_once = 1, .waiting = 1, .per_client = 4, .wait = 200ms});
    auto running = queue.take_turn("a");
    ASSERT_TRUE(running);
    auto waited = std::async(std::launch::async, [&] { return queue.take_turn("b"); });
    std::this_thread::sleep_for(50ms);
    const auto full = queue.take_turn("c");  // no room left to wait in
    ASSERT_FALSE(full);
    EXPECT_EQ(full.error().text, "service_busy");
    const auto late = waited.get();
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error().text, "service_busy");
    // The refused left nothing behind: c's share is whole.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(queue.take_turn("c").error().text, "service_busy");
}

TEST(PasswordAttemptGate, RunsAsManyAsTheFailuresLeaveRoomForAndRefusesAtTheCap) {
    PasswordAttemptGate gate;
    std::atomic<int> failures{8};
    auto count = [&]() -> Result<int> { return failures.load(); };
    auto one = gate.enter("pair", 10, count);
    auto two = gate.enter("pair", 10, count);
    ASSERT_TRUE(one && two);
    auto third = std::async(std::launch::async, [&] { return gate.enter("pair", 10, count, 2s).has_value(); });
    EXPECT_EQ(third.wait_for(100ms), std::future_status::timeout);  // room for two only
    EXPECT_TRUE(gate.enter("other pair", 10, count));                // other keys are not held up
    {
        auto done = std::move(*one);  // a correct one ends without a failure
    }
    EXPECT_TRUE(third.get());
    failures = 10;
    const auto refused = gate.enter("pair", 10, count);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text, "too_many_attempts");
}

}  // namespace
}  // namespace pw::service
