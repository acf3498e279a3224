#pragma once
// Time as every expiry rule sees it. Code that compares times takes a Clock so
// tests can pin the second; now_unix_seconds() is the system's answer.

#include <atomic>
#include <cstdint>

namespace pw {

// Whole seconds since 1970-01-01T00:00:00Z, rounded down (also before 1970).
std::int64_t now_unix_seconds();
std::int64_t now_unix_millis();

class Clock {
public:
    virtual ~Clock() = default;
    virtual std::int64_t unix_seconds() const = 0;
    virtual std::int64_t unix_millis() const = 0;
};

class SystemClock final : public Clock {
public:
    std::int64_t unix_seconds() const override { return now_unix_seconds(); }
    std::int64_t unix_millis() const override { return now_unix_millis(); }
};

// A clock that stands still until told otherwise; safe to move from any thread.
class FakeClock final : public Clock {
public:
    explicit FakeClock(std::int64_t unix_seconds = 1'700'000'000) : millis_(unix_seconds * 1000) {}
    std::int64_t unix_seconds() const override {
        const std::int64_t ms = millis_.load();
        return ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
    }
    std::int64_t unix_millis() const override { return millis_.load(); }
    void set_seconds(std::int64_t unix_seconds) { millis_.store(unix_seconds * 1000); }
    void advance_seconds(std::int64_t seconds) { millis_.fetch_add(seconds * 1000); }

private:
    std::atomic<std::int64_t> millis_;
};

}  // namespace pw
