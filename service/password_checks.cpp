#include "service/password_checks.h"

namespace pw::service {

PasswordCheckQueue::Turn::~Turn() {
    if (queue_) queue_->give_back();
}

Result<PasswordCheckQueue::Turn> PasswordCheckQueue::take_turn() {
    std::unique_lock lock(mutex_);
    if (running_ >= limits_.at_once) {
        if (waiting_ >= limits_.waiting) return fail("service_busy");
        ++waiting_;
        const bool free = freed_.wait_for(lock, limits_.wait, [this] { return running_ < limits_.at_once; });
        --waiting_;
        if (!free) return fail("service_busy");
    }
    ++running_;
    return Turn(this);
}

void PasswordCheckQueue::give_back() {
    {
        std::lock_guard lock(mutex_);
        --running_;
    }
    freed_.notify_one();
}

}  // namespace pw::service
