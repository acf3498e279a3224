#pragma once
// The browser sign-in commands: start, finish and cancel. All three run on
// the blocking pool, since each takes the session lock and finish waits for
// the browser.

#include "app/dispatcher.h"
#include "app/session_commands.h"

namespace pw {

void add_browser_sign_in_commands(Dispatcher& dispatcher, SessionCommandServices services);

}  // namespace pw
