#pragma once
// Clients the sign-in holds back for failures of their own. Such a client
// keeps being answered 429, but each answer costs a TLS handshake, and a
// flood of them from a few addresses takes the processor from everyone
// else; so while it is held back, its new connections are let in at a small
// rate only and the rest are closed as they are accepted, before any
// handshake.

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace pw::service {

struct ClientHoldLimits {
    std::int64_t hold_ms = 60'000;   // from the latest refusal
    double connections_per_second = 4;
    double connection_burst = 16;
    std::size_t most_held = 65'536;  // clients remembered at once
};

class ClientHolds {
public:
    explicit ClientHolds(ClientHoldLimits limits = {}) : limits_(limits) {}

    // `network` as client_network() gives it.
    void hold(const std::string& network, std::int64_t now_ms);
    // Whether a new connection from the address may stay.
    bool admit_connection(std::string_view address, std::int64_t now_ms);

    void clear();

    // The clock both take their times from.
    static std::int64_t now_ms();

private:
    struct Held {
        std::int64_t until_ms = 0;
        double tokens = 0;
        std::int64_t filled_at_ms = 0;
    };
    void forget_expired(std::int64_t now_ms);

    ClientHoldLimits limits_;
    std::mutex mutex_;
    std::unordered_map<std::string, Held> held_;
};

}  // namespace pw::service
