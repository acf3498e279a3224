#pragma once
// A remote fetch policy for tests: chosen addresses in 127.0.0.0/8 count as
// public, host names resolve through a table, and nothing outside
// 127.0.0.0/8 is ever connected: such an address is reported to the test
// (which fails it) and refused before a socket opens.

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "remote/remote_client.h"

namespace pw::testing {

struct LoopbackWorld {
    std::mutex mutex;
    std::map<std::string, std::vector<std::vector<IpAddress>>> names;  // answers in turn; the last one repeats
    std::map<std::string, int> lookups;
    std::set<std::string> public_addresses;  // as IpAddress::text()
    std::vector<IpAddress> local_addresses;
    std::function<void(const IpAddress&)> on_foreign_address;

    void name(const std::string& host, std::vector<std::vector<IpAddress>> answers) {
        std::lock_guard lock(mutex);
        names[host] = std::move(answers);
    }
    int lookups_of(const std::string& host) {
        std::lock_guard lock(mutex);
        return lookups[host];
    }
};

inline IpAddress ip(const std::string& text) { return *IpAddress::parse(text); }

inline RemotePolicy loopback_policy(std::shared_ptr<LoopbackWorld> world,
                                    std::optional<std::filesystem::path> ca_file) {
    RemotePolicy policy;
    policy.is_public = [world](const IpAddress& address) {
        const IpAddress plain = address.unmapped();
        if (plain.family != IpAddress::Family::V4 || (plain.v4_value() >> 24) != 127) return false;
        std::lock_guard lock(world->mutex);
        return world->public_addresses.count(plain.text()) > 0;
    };
    policy.lookup = [world](const std::string& host) -> Result<std::vector<IpAddress>> {
        std::lock_guard lock(world->mutex);
        auto it = world->names.find(host);
        if (it == world->names.end() || it->second.empty()) return fail("Name or service not known");
        const int turn = world->lookups[host]++;
        const auto& answers = it->second;
        return answers[std::min<std::size_t>(static_cast<std::size_t>(turn), answers.size() - 1)];
    };
    policy.local_addresses = [world] {
        std::lock_guard lock(world->mutex);
        return world->local_addresses;
    };
    policy.before_connect = [world](const IpAddress& address) {
        const IpAddress plain = address.unmapped();
        const bool loopback = plain.family == IpAddress::Family::V4 && (plain.v4_value() >> 24) == 127;
        if (!loopback && world->on_foreign_address) world->on_foreign_address(address);
    };
    policy.extra_ca_file = std::move(ca_file);
    return policy;
}

}  // namespace pw::testing
