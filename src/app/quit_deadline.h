#pragma once
// The bound on quitting: once the event loop has ended, the process is gone
// within a few seconds whatever a background task is doing. Tasks that can
// stop early are told to (core/process_shutdown.h); a database transaction
// cut off at the bound is rolled back by SQLite's journal on the next open.

#include <chrono>
#include <functional>

namespace pw {

inline constexpr std::chrono::milliseconds kQuitBound{4500};

// Starts a watch that runs `end_now` (which must not return) once `bound`
// has passed; the process normally ends before that.
void arm_quit_deadline(std::chrono::milliseconds bound, std::function<void()> end_now);

}  // namespace pw
