#pragma once
// The session commands whose owner is built: the status the UI's bridge reads
// first on every page. It takes the session lock, so it runs on the blocking
// pool although its kind is synchronous.

#include "app/dispatcher.h"

namespace pw {

void add_session_commands(Dispatcher& dispatcher);

}  // namespace pw
