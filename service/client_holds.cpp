/*
 * Keeps a bounded table of held networks behind one mutex, each with an end time and a token
 * bucket. A refusal adds or extends an entry, and connection attempts spend its tokens. Expired
 * entries go when their network connects again or when a newcomer finds the table full.
 */
#include "service/client_holds.h"

#include <algorithm>
#include <chrono>

#include "service/http_answer.h"

namespace pw::service {

void ClientHolds::hold(const std::string& network, std::int64_t now_ms) {
    std::lock_guard lock(mutex_);
    if (held_.size() >= limits_.most_held && !held_.contains(network)) forget_expired(now_ms);
    // Still full after the sweep: the newcomer goes unheld and running holds stay.
    if (held_.size() >= limits_.most_held && !held_.contains(network)) return;
    auto [it, fresh] = held_.try_emplace(network);
    if (fresh) {
        it->second.tokens = limits_.connection_burst;
        it->second.filled_at_ms = now_ms;
    }
    // A repeated refusal moves only the end time; refilling the tokens would hand out a new burst.
    it->second.until_ms = now_ms + limits_.hold_ms;
}

bool ClientHolds::admit_connection(std::string_view address, std::int64_t now_ms) {
    const std::string network = client_network(address);
    std::lock_guard lock(mutex_);
    if (held_.empty()) return true;
    const auto it = held_.find(network);
    if (it == held_.end()) return true;
    Held& held = it->second;
    if (held.until_ms <= now_ms) {
        held_.erase(it);
        return true;
    }
    // 500 ms at 4 per second earn 2 tokens.
    const double earned = double(now_ms - held.filled_at_ms) * limits_.connections_per_second / 1000;
    held.tokens = std::min(limits_.connection_burst, held.tokens + earned);
    held.filled_at_ms = now_ms;
    if (held.tokens < 1) return false;
    held.tokens -= 1;
    return true;
}

void ClientHolds::clear() {
    std::lock_guard lock(mutex_);
    held_.clear();
}

std::int64_t ClientHolds::now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void ClientHolds::forget_expired(std::int64_t now_ms) {
    std::erase_if(held_, [now_ms](const auto& entry) { return entry.second.until_ms <= now_ms; });
}

}  // namespace pw::service
