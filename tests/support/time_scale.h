#pragma once
// The one factor of the suites' deadlines, as tests/support/deadline.mjs has it: the
// quiet machine's figure times PLUMWEFT_TEST_TIME_SCALE (scripts/test sets it once for
// the run), else a factor from the cores and the load average, so that a loaded or small
// machine gets more time for what a test waits on and nothing else changes.

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>

namespace pw::testing {

inline double test_time_scale() {
    static const double scale = [] {
        if (const char* given = ::getenv("PLUMWEFT_TEST_TIME_SCALE"); given && *given) {
            char* end = nullptr;
            const double value = std::strtod(given, &end);
            if (end && *end == '\0' && value > 0) return value;
        }
        const double cores = double(std::max(1L, ::sysconf(_SC_NPROCESSORS_ONLN)));
        double load = 0;
        if (::getloadavg(&load, 1) != 1) load = 0;
        const double derived = std::max(1.0, 4.0 / cores) * (1.0 + load / cores);
        return std::clamp(derived, 2.0, 12.0);
    }();
    return scale;
}

inline std::chrono::milliseconds scaled(std::chrono::milliseconds quiet) {
    return std::chrono::milliseconds(static_cast<long long>(double(quiet.count()) * test_time_scale()));
}

}  // namespace pw::testing
