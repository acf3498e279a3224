#pragma once
// The collector's shared state: flags and widths as atomics, so that tasks,
// the watchdog thread and the main loop read and write them without a lock;
// the canvas name alone sits under a lock of its own.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "core/poisonable_mutex.h"

namespace pw {

struct CollectorState {
    std::shared_ptr<PoisonableMutex<std::string>> canvas_name = std::make_shared<PoisonableMutex<std::string>>();
    std::atomic<std::uint32_t> width{0};          // requested open width, logical; 0: never requested
    std::atomic<std::uint32_t> applied_width{0};  // width the layout last applied the shape with
    std::atomic<bool> enabled{false};
    std::atomic<bool> expanded{false};
    std::atomic<bool> expand_left{false};
    std::atomic<bool> dragging{false};
    std::atomic<bool> check_pending{false};
    std::atomic<bool> settled{false};
    std::atomic<std::int64_t> last_topmost_assert{0};  // ms on the collector's clock; 0: never
    // Finished visibility checks, for a test that must see the watchdog look a few times.
    std::atomic<std::uint64_t> visibility_checks{0};
};

}  // namespace pw
