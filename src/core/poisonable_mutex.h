#pragma once
// A mutex whose value is lost for good once a holder fails. A guard that is
// destroyed while an exception unwinds through it marks the lock poisoned: the
// value may be half-changed, so every later lock() answers the caller's
// poisoned text instead of handing it out. Nothing ever clears the mark.

#include <atomic>
#include <exception>
#include <mutex>
#include <string>
#include <utility>

#include "core/result.h"

namespace pw {

template <class T>
class PoisonableMutex {
public:
    class Guard {
    public:
        Guard(Guard&& other) noexcept
            : owner_(std::exchange(other.owner_, nullptr)), unwinding_at_start_(other.unwinding_at_start_) {}
        Guard& operator=(Guard&&) = delete;
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;

        ~Guard() { release(); }

        T& operator*() const { return owner_->value_; }
        T* operator->() const { return &owner_->value_; }

        // Gives the lock back early; the guard is empty afterwards.
        void release() {
            if (owner_ == nullptr) return;
            if (std::uncaught_exceptions() > unwinding_at_start_) {
                owner_->poisoned_.store(true, std::memory_order_release);
            }
            owner_->mutex_.unlock();
            owner_ = nullptr;
        }

    private:
        friend class PoisonableMutex;
        explicit Guard(PoisonableMutex* owner) : owner_(owner), unwinding_at_start_(std::uncaught_exceptions()) {}

        PoisonableMutex* owner_;
        int unwinding_at_start_;
    };

    PoisonableMutex() = default;
    explicit PoisonableMutex(T value) : value_(std::move(value)) {}
    PoisonableMutex(const PoisonableMutex&) = delete;
    PoisonableMutex& operator=(const PoisonableMutex&) = delete;

    // Blocks until the lock is free; a poisoned lock answers poisoned_text.
    Result<Guard> lock(std::string_view poisoned_text) {
        mutex_.lock();
        if (poisoned_.load(std::memory_order_acquire)) {
            mutex_.unlock();
            return fail(std::string(poisoned_text));
        }
        return Guard(this);
    }

    bool is_poisoned() const { return poisoned_.load(std::memory_order_acquire); }

private:
    std::mutex mutex_;
    std::atomic<bool> poisoned_{false};
    T value_{};
};

}  // namespace pw
