/*
 * Holds one process-wide atomic flag; nothing here sets it back to false, so shutdown is one-way.
 */
#include "core/process_shutdown.h"

#include <atomic>

namespace pw {
namespace {

std::atomic<bool> shutting_down{false};

}  // namespace

void begin_process_shutdown() { shutting_down.store(true, std::memory_order_release); }

bool process_shutting_down() { return shutting_down.load(std::memory_order_acquire); }

}  // namespace pw
