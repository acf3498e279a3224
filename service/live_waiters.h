#pragma once
// Long polls on live rooms. A poll is held as a waiter, not as a worker: its
// connection stays suspended until the waiter is answered, which happens
// when the room changes and the waiter's question has an answer, when its
// hold time passes (it then answers the current state), or when the service
// stops (503). Behind an interface, so that a room's waiters on other nodes
// could be woken through a channel of the room instead.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/result.h"
#include "service/http_answer.h"
#include "service/live_rooms.h"

namespace pw::service {

// Why a waiter is asked: when it is held, at a change of its room, at a
// change of who may reach the room, or when its hold time ran out (it must
// answer then). The answer when it is due, else none.
enum class WaiterAsk { Held, Change, Access, Timeout };
using WaiterQuestion = std::function<std::optional<Result<Reply>>(WaiterAsk why)>;
using WaiterAnswer = std::function<void(Result<Reply>)>;

inline constexpr std::chrono::milliseconds kDefaultHoldTime{25'000};
inline constexpr std::size_t kHeldPerAccount = 64;
inline constexpr std::size_t kHeldPerRoom = 256;

class LiveWaiters {
public:
    virtual ~LiveWaiters() = default;
    // `account` is the one whose session asked; answer is called exactly once.
    virtual void hold(const LiveRoomKey& room, const std::string& account, WaiterQuestion question,
                      WaiterAnswer answer) = 0;
    // The room changed (or who may reach it did): ask its waiters again.
    virtual void wake(const LiveRoomKey& room, WaiterAsk why = WaiterAsk::Change) = 0;
    // Answers every waiter 503 and every later one at once.
    virtual void close() = 0;
    virtual void set_hold_time(std::chrono::milliseconds hold) = 0;
    virtual std::size_t held() const = 0;
};

// The waiters of one process, with one timer thread.
class LocalLiveWaiters final : public LiveWaiters {
public:
    LocalLiveWaiters();
    ~LocalLiveWaiters() override;

    void hold(const LiveRoomKey& room, const std::string& account, WaiterQuestion question,
              WaiterAnswer answer) override;
    void wake(const LiveRoomKey& room, WaiterAsk why = WaiterAsk::Change) override;
    void close() override;
    void set_hold_time(std::chrono::milliseconds hold) override;
    std::size_t held() const override;

    struct Waiter;

private:
    // Takes the waiter out of every list; false when it was out already.
    bool take(const std::shared_ptr<Waiter>& waiter);
    void timer_loop();

    mutable std::mutex mutex_;
    std::condition_variable timer_wake_;
    bool closed_ = false;
    std::chrono::milliseconds hold_time_ = kDefaultHoldTime;
    std::uint64_t next_id_ = 1;
    std::map<std::uint64_t, std::shared_ptr<Waiter>> waiters_;  // in arrival order
    std::map<LiveRoomKey, std::map<std::uint64_t, std::shared_ptr<Waiter>>> by_room_;
    std::map<std::string, std::map<std::uint64_t, std::shared_ptr<Waiter>>> by_account_;
    std::thread timer_;
};

}  // namespace pw::service
