/*
 * Bounds how many password checks run at once by handing out move-only tokens whose destructors
 * give the place back. In the queue a caller takes a free turn, is refused, or joins a list; a
 * returned turn is passed on under the mutex by marking a waiter, and then all waiters wake to
 * look at their own mark. A marked waiter counts as running before its thread wakes. The gate
 * keeps a running count per key and reads the key's failures again on each pass of its loop.
 */
#include "service/password_checks.h"

namespace pw::service {

PasswordCheckQueue::Turn::~Turn() {
    if (queue_) queue_->give_back(client_);
}

Result<PasswordCheckQueue::Turn> PasswordCheckQueue::take_turn(std::string_view client) {
    std::unique_lock lock(mutex_);
    const std::string key(client);
    ClientCount& count = per_client_[key];
    if (!key.empty() && count.held >= limits_.per_client) {
        if (count.held == 0) per_client_.erase(key);
        return fail("too_many_attempts");
    }
    // A newcomer may not take a free turn while others are still listed, or it would overtake
    // them.
    if (running_ < limits_.at_once && waiters_.empty()) {
        ++count.held;
        ++count.running;
        ++running_;
        return Turn(this, key);
    }
    if (int(waiters_.size()) >= limits_.waiting) {
        if (count.held == 0) per_client_.erase(key);
        return fail("service_busy");
    }
    ++count.held;
    // A list iterator stays valid while other waiters come and go during the wait, when the mutex
    // is released.
    const auto me = waiters_.insert(waiters_.end(), Waiter{key, false});
    grant_next();  // turns freed while every waiter already had one
    // The mark is tested once more at the time limit, so a turn granted at the last moment is
    // still used.
    const bool granted = granted_.wait_for(lock, limits_.wait, [&] { return me->granted; });
    waiters_.erase(me);
    if (!granted) {
        release(key, false);
        return fail("service_busy");
    }
    return Turn(this, key);
}

// Under the lock: the freed turn goes to the waiter whose client has the
// fewest checks running, the earliest among equals.
void PasswordCheckQueue::grant_next() {
    while (running_ < limits_.at_once) {
        auto chosen = waiters_.end();
        int fewest = 0;
        for (auto it = waiters_.begin(); it != waiters_.end(); ++it) {
            if (it->granted) continue;
            const int running = per_client_[it->client].running;
            if (chosen == waiters_.end() || running < fewest) {
                chosen = it;
                fewest = running;
            }
        }
        if (chosen == waiters_.end()) return;
        chosen->granted = true;
        ++per_client_[chosen->client].running;
        ++running_;
    }
}

void PasswordCheckQueue::release(const std::string& client, bool was_running) {
    ClientCount& count = per_client_[client];
    --count.held;
    if (was_running) {
        --count.running;
        --running_;
    }
    if (count.held == 0) per_client_.erase(client);
}

void PasswordCheckQueue::give_back(const std::string& client) {
    {
        std::lock_guard lock(mutex_);
        release(client, true);
        grant_next();
    }
    // All waiters share one condition variable, so notify_one could wake a thread that was not
    // marked.
    granted_.notify_all();
}

PasswordAttemptGate::Ticket::~Ticket() {
    if (gate_) gate_->leave(key_);
}

Result<PasswordAttemptGate::Ticket> PasswordAttemptGate::enter(const std::string& key, int cap,
                                                                const std::function<Result<int>()>& failures,
                                                                std::chrono::milliseconds wait) {
    const auto until = std::chrono::steady_clock::now() + wait;
    std::unique_lock lock(mutex_);
    while (true) {
        // Called with the mutex held, so failures() must not call back into this gate.
        const int failed = TRY(failures());
        if (failed >= cap) return fail("too_many_attempts");
        int& running = running_[key];
        // With a cap of 10 and 8 failures, two tickets run and a third caller waits.
        if (failed + running < cap) {
            ++running;
            return Ticket(this, key);
        }
        if (left_.wait_until(lock, until) == std::cv_status::timeout) return fail("service_busy");
    }
}

void PasswordAttemptGate::leave(const std::string& key) {
    {
        std::lock_guard lock(mutex_);
        if (--running_[key] == 0) running_.erase(key);
    }
    left_.notify_all();
}

}  // namespace pw::service
