#pragma once
// Each Argon2id hash or check takes 64 MiB while it runs, so the service runs
// only a few at a time: the others wait their turn, each for a while, and a
// request that gets no turn in time, or finds too many already waiting, is
// answered 503 "service_busy". Memory stays bounded however many sign-ins
// arrive together, and waiting sign-ins hold only part of the workers.

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "core/result.h"

namespace pw::service {

class PasswordCheckQueue {
public:
    struct Limits {
        int at_once = 4;
        int waiting = 64;
        std::chrono::milliseconds wait{10'000};
    };

    PasswordCheckQueue() : PasswordCheckQueue(Limits{}) {}
    explicit PasswordCheckQueue(Limits limits) : limits_(limits) {}

    // Held while one hash or check runs.
    class Turn {
    public:
        explicit Turn(PasswordCheckQueue* queue) : queue_(queue) {}
        Turn(Turn&& other) noexcept : queue_(other.queue_) { other.queue_ = nullptr; }
        Turn& operator=(Turn&&) = delete;
        ~Turn();

    private:
        PasswordCheckQueue* queue_;
    };

    // Failure: "service_busy".
    Result<Turn> take_turn();

private:
    void give_back();

    const Limits limits_;
    std::mutex mutex_;
    std::condition_variable freed_;
    int running_ = 0;
    int waiting_ = 0;
};

}  // namespace pw::service
