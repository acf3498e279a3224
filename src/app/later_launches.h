#pragma once
// The program's side of one instance per user: once this process is the
// instance (app/instance_start.h), it treats each later launch on the main loop.

#include <chrono>
#include <functional>
#include <memory>
#include <string_view>

#include "app/instance_start.h"
#include "commands/app_state.h"
#include "desktop/deep_links.h"
#include "desktop/single_instance.h"
#include "host/host_app.h"

namespace pw {

MainWindowActions main_window_actions(HostApp& app);

// Each later launch goes to handle_second_instance, then to observe (a test
// build's record) when there is one; a connection is dropped `deadline` after
// it was accepted.
void listen_for_later_launches(SingleInstance& instance, HostApp& app, std::shared_ptr<PendingOpenCanvas> pending,
                               std::function<void(const SecondLaunch&)> observe, std::chrono::milliseconds deadline);

}  // namespace pw
