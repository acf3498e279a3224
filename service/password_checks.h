#pragma once
// Each Argon2id hash or check takes 64 MiB while it runs, so the service runs
// only a few at a time: the others wait their turn, each for a while, and a
// request that gets no turn in time, or finds too many already waiting, is
// answered 503 "service_busy". Memory stays bounded however many sign-ins
// arrive together, and waiting sign-ins hold only part of the workers. One
// client (an address, or an IPv6 /64) holds only a share of the queue: past
// it its checks are refused "too_many_attempts" before they queue, and a
// freed turn goes to the waiting client with the fewest checks running, so a
// flood from a few clients neither fills the queue nor stands before others.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/result.h"

namespace pw::service {

class PasswordCheckQueue {
public:
    struct Limits {
        int at_once = 4;
        int waiting = 64;
        int per_client = 16;  // running and waiting: more than one address's attempts at once
        std::chrono::milliseconds wait{10'000};
    };

    PasswordCheckQueue() : PasswordCheckQueue(Limits{}) {}
    explicit PasswordCheckQueue(Limits limits) : limits_(limits) {}

    // Held while one hash or check runs.
    class Turn {
    public:
        Turn(PasswordCheckQueue* queue, std::string client) : queue_(queue), client_(std::move(client)) {}
        Turn(Turn&& other) noexcept : queue_(other.queue_), client_(std::move(other.client_)) { other.queue_ = nullptr; }
        Turn& operator=(Turn&&) = delete;
        ~Turn();

    private:
        PasswordCheckQueue* queue_;
        std::string client_;
    };

    // Failure: "service_busy", or "too_many_attempts" for a client over its
    // share (an empty client has none: the service's own work).
    Result<Turn> take_turn(std::string_view client = {});

private:
    struct Waiter {
        std::string client;
        bool granted = false;
    };
    struct ClientCount {
        int held = 0;  // running and waiting
        int running = 0;
    };

    void give_back(const std::string& client);
    void grant_next();
    void release(const std::string& client, bool was_running);

    const Limits limits_;
    std::mutex mutex_;
    std::condition_variable granted_;
    int running_ = 0;
    std::list<Waiter> waiters_;  // in arrival order
    std::unordered_map<std::string, ClientCount> per_client_;
};

// The checks of one key (an e-mail address from one client) that may run
// together: as many as its failures leave room for. Any more wait for those
// running to end, so that however many arrive at once no more are compared
// than the cap allows, and a run of correct ones, which count no failure, all
// get their turn.
class PasswordAttemptGate {
public:
    class Ticket {
    public:
        Ticket(PasswordAttemptGate* gate, std::string key) : gate_(gate), key_(std::move(key)) {}
        Ticket(Ticket&& other) noexcept : gate_(other.gate_), key_(std::move(other.key_)) { other.gate_ = nullptr; }
        Ticket& operator=(Ticket&&) = delete;
        ~Ticket();

    private:
        PasswordAttemptGate* gate_;
        std::string key_;
    };

    // failures() reads the key's failures now. Failure: "too_many_attempts"
    // once they reach the cap, "service_busy" when no room came in time.
    Result<Ticket> enter(const std::string& key, int cap, const std::function<Result<int>()>& failures,
                         std::chrono::milliseconds wait = std::chrono::seconds(20));

private:
    void leave(const std::string& key);

    std::mutex mutex_;
    std::condition_variable left_;
    std::unordered_map<std::string, int> running_;
};

}  // namespace pw::service
