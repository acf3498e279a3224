#pragma once
// The sign-in, status and sign-out commands. Each runs as one task on the
// blocking pool; the ones the table calls synchronous take the session lock,
// so they run there too.

#include "commands/dispatcher.h"

namespace pw {

void add_session_commands(Dispatcher& dispatcher);

// Empties the clipboard memory, as every change of generation that leaves a
// workspace must; "cloud_state_failed" when its lock is poisoned. Take it only
// after the session lock has been released.
Result<void> clear_clipboard_memory(const AppState& app);

}  // namespace pw
