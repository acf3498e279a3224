#pragma once
// The process-wide word that the program is ending: once the event loop is
// over, long waits that can stop early (network transfers) check it and give
// up, so the process is not held by work whose answer nobody will read.

namespace pw {

void begin_process_shutdown();
bool process_shutting_down();

}  // namespace pw
