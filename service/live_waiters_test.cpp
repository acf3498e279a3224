/*
 * Checks the caps, the wakes and the closing of the in-process waiters. Answers given by hold,
 * wake and close run on the calling thread, so each expectation can follow its call without
 * waiting. The default hold time of 25 s keeps the timer out of these cases.
 */
#include "service/live_waiters.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

namespace pw::service {
namespace {

// Answers only when asked at the end of the hold time, with a number that
// tells which waiter it was.
struct Recorder {
    std::mutex mutex;
    std::vector<std::pair<int, int>> answers;  // (waiter, status)

    WaiterQuestion question(int n) {
        return [n](WaiterAsk why) -> std::optional<Result<Reply>> {
            if (why != WaiterAsk::Timeout) return std::nullopt;
            return Result<Reply>(Reply::of(200, {{"n", n}}));
        };
    }
    WaiterAnswer answer(int n) {
        return [this, n](Result<Reply> r) {
            std::lock_guard lock(mutex);
            // An error is recorded as 0, so a 503 from closing cannot pass for the 200 of a waiter
            // that was pushed out.
            answers.emplace_back(n, r ? r->status : 0);
        };
    }
    std::size_t count() {
        std::lock_guard lock(mutex);
        return answers.size();
    }
};

TEST(LiveWaiters, PastTheCapsTheOldestAreAnsweredAtOnce) {
    LocalLiveWaiters waiters;
    Recorder r;
    const LiveRoomKey room{"account_a", "canvas"};
    for (int n = 0; n < 70; ++n) waiters.hold(room, "account_a", r.question(n), r.answer(n));
    // With a cap of 64, holds 64 to 69 each push out one waiter: 0 to 5 are answered, in that
    // order, and 64 stay.
    ASSERT_EQ(r.count(), 70u - kHeldPerAccount);
    for (std::size_t i = 0; i < r.answers.size(); ++i) EXPECT_EQ(r.answers[i], (std::pair<int, int>(int(i), 200)));
    EXPECT_EQ(waiters.held(), kHeldPerAccount);

    // One room across many accounts: its own cap.
    Recorder per_room;
    const LiveRoomKey busy{"account_b", "busy"};
    for (int n = 0; n < 300; ++n) {
        // Every hold has an account of its own, so the account cap never acts and the room cap of
        // 256 alone answers 44 of the 300.
        waiters.hold(busy, "visitor" + std::to_string(n), per_room.question(n), per_room.answer(n));
    }
    EXPECT_EQ(per_room.count(), 300u - kHeldPerRoom);
    // The recorders are declared after the waiters and so destroyed before them. Closing here
    // answers the rest while the recorders still exist; the destructor then finds nothing to
    // answer.
    waiters.close();
}

TEST(LiveWaiters, AWakeAnswersOnlyWhatIsDueAndClosingAnswersTheRest503) {
    LocalLiveWaiters waiters;
    std::atomic<int> seq{0};
    std::vector<int> statuses;
    std::mutex mutex;
    const LiveRoomKey room{"account_a", "canvas"};
    for (int after = 0; after < 3; ++after) {
        waiters.hold(room, "account_a",
                     [&seq, after](WaiterAsk) -> std::optional<Result<Reply>> {
                         // With seq at 1, only the waiter with after 0 is due; those with 1 and 2
                         // stay held.
                         if (seq.load() <= after) return std::nullopt;
                         return Result<Reply>(Reply::of(200, Json::object()));
                     },
                     [&](Result<Reply> r) {
                         std::lock_guard lock(mutex);
                         statuses.push_back(r ? r->status : std::get<0>(status_and_code(r.error().text)));
                     });
    }
    seq = 1;
    waiters.wake(room);
    EXPECT_EQ(statuses, std::vector<int>{200});
    // Same account but another canvas is another key, so nobody is asked.
    waiters.wake(LiveRoomKey{"account_a", "other"});
    EXPECT_EQ(waiters.held(), 2u);
    waiters.close();
    EXPECT_EQ(statuses, (std::vector<int>{200, 503, 503}));
    // After closing, a new hold is answered at once.
    waiters.hold(room, "account_a", [](WaiterAsk) { return std::optional<Result<Reply>>(); },
                 [&](Result<Reply> r) { statuses.push_back(r ? r->status : 503); });
    // The question gave no answer, so the fourth status comes from the closed check inside hold.
    EXPECT_EQ(statuses.size(), 4u);
}

}  // namespace
}  // namespace pw::service
