#pragma once
// What the benchmarks of the cloud service share: the service under test, one
// request on a fresh connection, and the figures they report.

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cloud_contract/raw_connection.h"
#include "cloud_contract/service_process.h"

namespace pw::bench {

struct Service {
    pw::testing::ServiceProcess& process;
    std::string ca;
    int port() const { return process.https_port(); }
};

inline double millis_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

inline double quantile(std::vector<double> values, double q) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, std::size_t(q * double(values.size())))];
}

// One request on a connection of its own from `source` (any 127/8 address).
inline std::optional<pw::testing::RawAnswer> ask_new(const Service& s, const std::string& request,
                                                     const std::string& source = "127.0.0.1",
                                                     std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    auto connection = pw::testing::RawConnection::open(s.port(), s.ca, source);
    if (!connection || !connection->send(request)) return std::nullopt;
    return connection->read_answer(timeout);
}

}  // namespace pw::bench
