#pragma once
// The engine's helper processes (web, network, GPU) are children of this
// process, reaped by GLib when they end. A restart replaces the program by
// exec: helpers that end after it would stay as zombies that the new image
// never waits for, and helpers still busy would run on beside the new ones.

#include <chrono>
#include <cstddef>

namespace pw {

// Ends every helper of the engine and waits, about `bound`, until each is
// gone; the ones still there then are killed and reaped here, however long
// the kernel takes to end them.
void end_engine_processes(std::chrono::milliseconds bound);

// The helpers as process handles (pidfds), taken while allocating is safe,
// for an ending that may have to run where it is not: a thread that gives up
// on a stuck quit, while another may hold the allocator's lock. A handle
// names its process for good, so a helper that has ended meanwhile is never
// mistaken for a later process with the same pid.
struct EngineHelperHandles {
    static constexpr std::size_t kMax = 32;
    int fds[kMax] = {};
    std::size_t count = 0;
};
EngineHelperHandles take_engine_helper_handles();

// Ends and reaps the helpers behind the handles, SIGKILL at half the bound
// for those still there, and closes the handles. Only async-signal-safe
// calls: no allocation, no locks, no stdio.
void end_engine_helpers_now(EngineHelperHandles& helpers, std::chrono::milliseconds bound) noexcept;

}  // namespace pw
