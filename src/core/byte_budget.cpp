/*
 * Hands out shares of a byte allowance: acquire takes a ticket and blocks until it is served and
 * the bytes fit, and dropping the last copy of the returned pointer runs release, which wakes the
 * waiters.
 */
#include "core/byte_budget.h"

#include <algorithm>

namespace pw {

std::shared_ptr<void> ByteBudget::acquire(std::uint64_t bytes) {
    bytes = std::min(bytes, total_);
    std::unique_lock lock(mutex_);
    const std::uint64_t ticket = next_ticket_++;
    freed_.wait(lock, [&] { return serving_ == ticket && total_ - in_use_ >= bytes; });
    ++serving_;
    in_use_ += bytes;
    peak_ = std::max(peak_, in_use_);
    lock.unlock();
    freed_.notify_all();  // the next ticket may fit too
    // A shared_ptr runs its deleter even for a null pointer; it captures this, so the budget must
    // outlive its shares.
    return std::shared_ptr<void>(nullptr, [this, bytes](void*) { release(bytes); });
}

void ByteBudget::release(std::uint64_t bytes) {
    {
        std::lock_guard lock(mutex_);
        in_use_ -= bytes;
    }
    freed_.notify_all();
}

std::uint64_t ByteBudget::in_use() const {
    std::lock_guard lock(mutex_);
    return in_use_;
}

std::uint64_t ByteBudget::peak() const {
    std::lock_guard lock(mutex_);
    return peak_;
}

}  // namespace pw
