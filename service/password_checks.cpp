#include "service/password_checks.h"

namespace pw::service {

PasswordCheckQueue::Turn::~Turn() {
    if (queue_) queue_->give_back(client_);
}

Result<PasswordCheckQueue::Turn> PasswordCheckQueue::take_turn(std::string_view client) {
    std::unique_lock lock(mutex_);
    const std::string key(client);
    if (!key.empty()) {
        int& held = per_client_[key];
        if (held >= limits_.per_client) return fail("too_many_attempts");
        ++held;
    }
    auto release_share = [&] {
        if (key.empty()) return;
        if (--per_client_[key] == 0) per_client_.erase(key);
    };
    if (running_ >= limits_.at_once) {
        if (waiting_ >= limits_.waiting) {
            release_share();
            return fail("service_busy");
        }
        ++waiting_;
        const bool free = freed_.wait_for(lock, limits_.wait, [this] { return running_ < limits_.at_once; });
        --waiting_;
        if (!free) {
            release_share();
            return fail("service_busy");
        }
    }
    ++running_;
    return Turn(this, key);
}

void PasswordCheckQueue::give_back(const std::string& client) {
    {
        std::lock_guard lock(mutex_);
        --running_;
        if (!client.empty() && --per_client_[client] == 0) per_client_.erase(client);
    }
    freed_.notify_one();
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
        const int failed = TRY(failures());
        if (failed >= cap) return fail("too_many_attempts");
        int& running = running_[key];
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
