#pragma once
// A shared allowance of bytes that answers held in memory draw from, so any
// number of requests running at once stay within one bound. Waiters are
// served in arrival order: a large request is not passed over for ever.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

namespace pw {

class ByteBudget {
public:
    explicit ByteBudget(std::uint64_t total) : total_(total) {}
    ByteBudget(const ByteBudget&) = delete;
    ByteBudget& operator=(const ByteBudget&) = delete;

    // Waits until `bytes` (at most the whole budget) are free and holds them
    // until the returned share is released.
    std::shared_ptr<void> acquire(std::uint64_t bytes);

    std::uint64_t total() const { return total_; }
    std::uint64_t in_use() const;
    // The most ever held at once; what tests compare with the total.
    std::uint64_t peak() const;

private:
    void release(std::uint64_t bytes);

    const std::uint64_t total_;
    mutable std::mutex mutex_;
    std::condition_variable freed_;
    std::uint64_t in_use_ = 0;
    std::uint64_t peak_ = 0;
    std::uint64_t next_ticket_ = 0;
    std::uint64_t serving_ = 0;
};

}  // namespace pw
