#pragma once
// The program's side of one instance per user: before anything else a launch
// either hands itself to the running instance and ends, or becomes the
// instance; the instance then treats each later launch on the main loop.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "commands/app_state.h"
#include "desktop/deep_links.h"
#include "desktop/single_instance.h"
#include "host/host_app.h"

namespace pw {

struct InstanceStart {
    // This process is done: handed over, or an instance holds the lock but
    // does not answer (a second program on the same data would be worse).
    bool ends_here = false;
    int exit_code = 0;
    // Null when this process ends, or when no instance folder could be used
    // (the program then runs on its own).
    std::unique_ptr<SingleInstance> instance;
};

InstanceStart start_single_instance(const std::vector<std::string>& args, std::string_view identifier);

MainWindowActions main_window_actions(HostApp& app);

// Each later launch goes to handle_second_instance, then to observe (a test
// build's record) when there is one.
void listen_for_later_launches(SingleInstance& instance, HostApp& app, std::shared_ptr<PendingOpenCanvas> pending,
                               std::function<void(const SecondLaunch&)> observe);

}  // namespace pw
