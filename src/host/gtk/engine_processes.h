#pragma once
// The engine's helper processes (web, network, GPU) are children of this
// process, reaped by GLib when they end. A restart replaces the program by
// exec: helpers that end after it would stay as zombies that the new image
// never waits for, and helpers still busy would run on beside the new ones.

#include <chrono>

namespace pw {

// Ends every helper of the engine and waits, at most `bound`, until each is
// gone; the ones still there at the end are killed and reaped here.
void end_engine_processes(std::chrono::milliseconds bound);

}  // namespace pw
