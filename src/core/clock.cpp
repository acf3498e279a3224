/*
 * Reads the system clock as whole units since the epoch, floored, where duration_cast would
 * truncate towards zero.
 */
#include "core/clock.h"

#include <chrono>

namespace pw {

std::int64_t now_unix_seconds() {
    using namespace std::chrono;
    return floor<seconds>(system_clock::now().time_since_epoch()).count();
}

std::int64_t now_unix_millis() {
    using namespace std::chrono;
    return floor<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace pw
