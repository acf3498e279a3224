/*
 * Covers the life of a guard: access and release at scope exit, poisoning when its holder throws,
 * no poisoning when it is taken during someone else's unwind, and early release to a waiting
 * thread.
 */
#include "core/poisonable_mutex.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

namespace pw {
namespace {

TEST(PoisonableMutex, GuardGivesAccessAndReleasesOnScopeExit) {
    PoisonableMutex<int> value(1);
    {
        auto guard = value.lock("poisoned");
        ASSERT_TRUE(guard);
        **guard = 2;
    }
    auto again = value.lock("poisoned");
    ASSERT_TRUE(again);
    EXPECT_EQ(**again, 2);
    EXPECT_FALSE(value.is_poisoned());
}

TEST(PoisonableMutex, HolderThatThrowsPoisonsForGoodWithTheCallersText) {
    PoisonableMutex<int> value(1);
    EXPECT_THROW(
        {
            auto guard = value.lock("x");
            **guard = 99;  // half-changed state that nobody may see
            throw std::runtime_error("boom");
        },
        std::runtime_error);
    EXPECT_TRUE(value.is_poisoned());
    for (int i = 0; i < 3; ++i) {
        // The text differs from the "x" of the first lock: each call supplies its own, and none is
        // stored with the poison mark.
        auto later = value.lock("cloud_state_failed");
        ASSERT_FALSE(later);
        EXPECT_EQ(later.error().text, "cloud_state_failed");
    }
}

TEST(PoisonableMutex, GuardTakenDuringAnUnrelatedUnwindDoesNotPoison) {
    // A destructor that locks while another exception is already in flight
    // finishes normally; that must not count as a failure of the holder.
    PoisonableMutex<int> value(0);
    struct LocksInDestructor {
        PoisonableMutex<int>& m;
        ~LocksInDestructor() {
            auto guard = m.lock("p");
            if (guard) **guard = 5;
        }
    };
    // The guard starts with one uncaught exception and is released with one still in flight; the
    // count has not risen, so the lock stays usable.
    EXPECT_THROW(
        {
            LocksInDestructor l{value};
            throw std::runtime_error("unrelated");
        },
        std::runtime_error);
    EXPECT_FALSE(value.is_poisoned());
    EXPECT_EQ(**value.lock("p"), 5);
}

TEST(PoisonableMutex, EarlyReleaseLetsAnotherThreadIn) {
    PoisonableMutex<int> value(0);
    auto guard = value.lock("p");
    ASSERT_TRUE(guard);
    std::thread other([&] {
        auto g = value.lock("p");
        **g += 1;
    });
    **guard = 10;
    // Must come before join(), since the other thread cannot finish while this guard holds the
    // lock. The write of 10 therefore precedes the increment, giving 11.
    guard->release();
    other.join();
    EXPECT_EQ(**value.lock("p"), 11);
}

}  // namespace
}  // namespace pw
