#pragma once
// The browser sign-in commands: start, finish and cancel. All three run on
// the blocking pool, since each takes the session lock and finish waits for
// the browser.

#include <functional>
#include <string>

#include "commands/dispatcher.h"

namespace pw {

struct BrowserSignInServices {
    std::function<void()> show_main_window;  // the finished sign-in brings the program forward
    std::string product_name;                // shown on the browser's result page
};

void add_browser_sign_in_commands(Dispatcher& dispatcher, BrowserSignInServices services);

}  // namespace pw
