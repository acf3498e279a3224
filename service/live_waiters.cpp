/*
 * Keeps each poll in three maps under one mutex (by id, by room, by account) and answers it from
 * whichever comes first: a change, a cap, the timer thread or closing. Several threads may find
 * the same waiter due, so removal decides: the one that gets it out of the id map gives the
 * answer, the others drop theirs. Questions are asked with the mutex released, so a waiter may be
 * gone by the time its question returns.
 */
#include "service/live_waiters.h"

namespace pw::service {

using SteadyClock = std::chrono::steady_clock;

// The question is set before the waiter enters the maps and then left alone, so threads call it
// without the lock, possibly two at once. The deadline can change while held and is touched only
// under the mutex.
struct LocalLiveWaiters::Waiter {
    std::uint64_t id = 0;
    LiveRoomKey room;
    std::string account;
    SteadyClock::time_point deadline;
    WaiterQuestion question;
    WaiterAnswer answer;
};

namespace {

// Asks a question whose asking may fail in any way as an answer.
std::optional<Result<Reply>> ask(const WaiterQuestion& question, WaiterAsk why) {
    // An exception must not get out: on the timer thread it would end the process, and in a wake
    // it would leave the remaining waiters unasked. It counts as an answer, so the poll ends.
    try {
        return question(why);
    } catch (...) {
        return Result<Reply>(fail("internal_error"));
    }
}

Result<Reply> current_state(const WaiterQuestion& question) {
    auto answer = ask(question, WaiterAsk::Timeout);
    // The waiter is already out of the maps when this is called, so a question without an answer
    // must still produce one here; nothing else would.
    return answer ? std::move(*answer) : Result<Reply>(fail("internal_error"));
}

}  // namespace

// The thread starts while members are being initialized. This works because timer_ is declared
// last: the mutex, the maps and closed_ exist before timer_loop uses them.
LocalLiveWaiters::LocalLiveWaiters() : timer_([this] { timer_loop(); }) {}

LocalLiveWaiters::~LocalLiveWaiters() {
    close();
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    timer_wake_.notify_all();
    if (timer_.joinable()) timer_.join();
}

// Call with mutex_ held. Inner maps left empty are erased, so rooms and accounts that come and go
// leave nothing behind.
bool LocalLiveWaiters::take(const std::shared_ptr<Waiter>& waiter) {
    if (!waiters_.erase(waiter->id)) return false;
    if (auto room = by_room_.find(waiter->room); room != by_room_.end()) {
        room->second.erase(waiter->id);
        if (room->second.empty()) by_room_.erase(room);
    }
    if (auto account = by_account_.find(waiter->account); account != by_account_.end()) {
        account->second.erase(waiter->id);
        if (account->second.empty()) by_account_.erase(account);
    }
    return true;
}

void LocalLiveWaiters::hold(const LiveRoomKey& room, const std::string& account, WaiterQuestion question,
                            WaiterAnswer answer) {
    if (auto now = ask(question, WaiterAsk::Held)) return answer(std::move(*now));
    auto waiter = std::make_shared<Waiter>();
    waiter->room = room;
    waiter->account = account;
    waiter->question = std::move(question);
    waiter->answer = std::move(answer);
    std::vector<std::shared_ptr<Waiter>> pushed_out;
    {
        std::lock_guard lock(mutex_);
        if (closed_) {
            waiter->answer(fail_with(503, "service_busy"));
            return;
        }
        // Ids only grow and the maps are ordered by them, so begin() is the oldest waiter, which
        // the caps below rely on.
        waiter->id = next_id_++;
        waiter->deadline = SteadyClock::now() + hold_time_;
        waiters_[waiter->id] = waiter;
        auto& of_room = by_room_[room];
        auto& of_account = by_account_[account];
        of_room[waiter->id] = waiter;
        of_account[waiter->id] = waiter;
        // Past a cap the oldest is answered at once, so a client that opens
        // polls without end holds a bounded number.
        while (of_account.size() > kHeldPerAccount) {
            auto oldest = of_account.begin()->second;
            take(oldest);
            pushed_out.push_back(oldest);
        }
        auto of_room_now = by_room_.find(room);
        // take() may erase a room's inner map, so the iterator is looked up afresh after each
        // removal. The 257th waiter of a room pushes out the one with the lowest id.
        while (of_room_now != by_room_.end() && of_room_now->second.size() > kHeldPerRoom) {
            auto oldest = of_room_now->second.begin()->second;
            take(oldest);
            pushed_out.push_back(oldest);
            of_room_now = by_room_.find(room);
        }
    }
    timer_wake_.notify_all();
    for (auto& old : pushed_out) old->answer(current_state(old->question));
    // A change between the first question and the registration: this
    // waiter alone is asked again (the others have been asked at it).
    if (auto due = ask(waiter->question, WaiterAsk::Change)) {
        bool mine = false;
        {
            std::lock_guard lock(mutex_);
            mine = take(waiter);
        }
        if (mine) waiter->answer(std::move(*due));
    }
}

void LocalLiveWaiters::wake(const LiveRoomKey& room, WaiterAsk why) {
    std::vector<std::shared_ptr<Waiter>> asked;
    {
        std::lock_guard lock(mutex_);
        const auto found = by_room_.find(room);
        if (found == by_room_.end()) return;
        for (auto& [id, waiter] : found->second) asked.push_back(waiter);
    }
    for (auto& waiter : asked) {
        auto due = ask(waiter->question, why);
        if (!due) continue;
        bool mine = false;
        {
            std::lock_guard lock(mutex_);
            mine = take(waiter);
        }
        if (mine) waiter->answer(std::move(*due));
    }
}

void LocalLiveWaiters::close() {
    std::map<std::uint64_t, std::shared_ptr<Waiter>> all;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        // After the swap a take() by a running wake or timer pass finds nothing, which leaves the
        // answers to the loop below. A second close finds no waiters.
        all.swap(waiters_);
        by_room_.clear();
        by_account_.clear();
    }
    timer_wake_.notify_all();
    for (auto& [id, waiter] : all) waiter->answer(fail_with(503, "service_busy"));
}

void LocalLiveWaiters::set_hold_time(std::chrono::milliseconds hold) {
    {
        std::lock_guard lock(mutex_);
        hold_time_ = hold;
        const auto deadline = SteadyClock::now() + hold;
        for (auto& [id, waiter] : waiters_) waiter->deadline = std::min(waiter->deadline, deadline);
    }
    // The timer may be asleep until a later deadline than the new one, so it has to compute its
    // next stop again.
    timer_wake_.notify_all();
}

std::size_t LocalLiveWaiters::held() const {
    std::lock_guard lock(mutex_);
    return waiters_.size();
}

void LocalLiveWaiters::timer_loop() {
    std::unique_lock lock(mutex_);
    while (!closed_ || !waiters_.empty()) {
        if (closed_) break;
        // Sleeps one second at most, even with nothing held. Waking early costs only a pass in
        // which nothing is due.
        auto next = SteadyClock::now() + std::chrono::seconds(1);
        for (auto& [id, waiter] : waiters_) next = std::min(next, waiter->deadline);
        timer_wake_.wait_until(lock, next);
        const auto now = SteadyClock::now();
        std::vector<std::shared_ptr<Waiter>> due;
        for (auto& [id, waiter] : waiters_) {
            if (waiter->deadline <= now) due.push_back(waiter);
        }
        // Taken before the unlock, so no wake can answer them as well; answered after it, since a
        // callback that came back into this class would lock the mutex again.
        for (auto& waiter : due) take(waiter);
        lock.unlock();
        for (auto& waiter : due) waiter->answer(current_state(waiter->question));
        lock.lock();
    }
}

}  // namespace pw::service
