/*
 * Exercises the pool with real threads: growth under blocked tasks, failure reports, cancellation
 * and the end of idle threads. Gate holds tasks inside the pool until a test has seen the state it
 * wants, and promises or a shared list of outcomes carry results back, so the order of events
 * rests on waiting and not on guessed delays.
 */
#include "core/blocking_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace pw {
namespace {

// Blocks every task on it until opened, so a test can hold many tasks at once.
class Gate {
public:
    void wait() {
        std::unique_lock lock(mutex_);
        ++waiting_;
        changed_.notify_all();
        changed_.wait(lock, [this] { return open_; });
    }
    // waiting_ counts arrivals and never goes down, so this also returns when the tasks came
    // before the call.
    void wait_for_waiters(int n) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return waiting_ >= n; });
    }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int waiting_ = 0;
    bool open_ = false;
};

TEST(BlockingPool, GrowsPastSixtyFourBlockedTasks) {
    // Long polls hold a thread each; the pool must not starve the next task.
    BlockingPool pool;
    Gate gate;
    constexpr int kBlocked = 80;
    std::atomic<int> done{0};
    for (int i = 0; i < kBlocked; ++i) {
        pool.spawn([&] { gate.wait(); ++done; }, [](std::string) {});
    }
    // All 80 tasks must have started before shutdown, which would cancel queued ones and leave
    // done short of 80.
    gate.wait_for_waiters(kBlocked);
    EXPECT_GE(pool.thread_count(), static_cast<std::size_t>(kBlocked));
    gate.open();
    pool.shutdown();
    EXPECT_EQ(done.load(), kBlocked);
}

TEST(BlockingPool, ThrowingWorkReportsItsDescriptionInsteadOfCompleting) {
    BlockingPool pool;
    std::promise<std::string> failure;
    pool.spawn([] { throw std::runtime_error("disk on fire"); },
               [&](std::string description) { failure.set_value(std::move(description)); });
    EXPECT_EQ(failure.get_future().get(), "task panicked: disk on fire");

    std::promise<std::string> odd;
    // A thrown int is not a std::exception, so there is no what() to add to the description.
    pool.spawn([] { throw 42; }, [&](std::string description) { odd.set_value(std::move(description)); });
    EXPECT_EQ(odd.get_future().get(), "task panicked");
}

TEST(BlockingPool, QueuedTasksAreCancelledAtShutdownAndLaterOnesAtOnce) {
    BlockingPool pool(BlockingPool::Options{.max_threads = 1, .keep_alive = std::chrono::milliseconds(50)});
    Gate gate;
    std::mutex mutex;
    std::vector<std::string> outcomes;
    auto record = [&](std::string what) {
        std::lock_guard lock(mutex);
        outcomes.push_back(std::move(what));
    };
    pool.spawn([&] { gate.wait(); record("ran"); }, record);
    // Makes sure the only thread is taken, so the next task has to stay in the queue.
    gate.wait_for_waiters(1);
    pool.spawn([&] { record("queued ran"); }, record);  // waits behind the only thread
    std::thread stopper([&] { pool.shutdown(); });
    // shutdown() cancels the queued task before it waits for the running one.
    for (;;) {
        // The lock is released on each turn, which lets the cancelled task's callback record its
        // outcome.
        std::lock_guard lock(mutex);
        if (!outcomes.empty()) break;
    }
    // Opened only after the cancellation was recorded, which fixes the order of the first two
    // outcomes.
    gate.open();
    stopper.join();
    pool.spawn([&] { record("after shutdown ran"); }, record);
    // Read without the mutex: the workers have ended, and the refused spawn called record on this
    // thread before it returned.
    EXPECT_EQ(outcomes, (std::vector<std::string>{"task was cancelled", "ran", "task was cancelled"}));
}

TEST(BlockingPool, IdleThreadsEndAfterTheKeepAlive) {
    BlockingPool pool(BlockingPool::Options{.max_threads = 8, .keep_alive = std::chrono::milliseconds(20)});
    std::promise<void> ran;
    pool.spawn([&] { ran.set_value(); }, [](std::string) {});
    ran.get_future().get();
    // Polls for up to 500 times 5 ms, about 2.5 seconds, so a slow machine does not fail a
    // keep-alive of 20 ms.
    for (int i = 0; i < 500 && pool.thread_count() > 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(pool.thread_count(), 0u);
}

}  // namespace
}  // namespace pw
