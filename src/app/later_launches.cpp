/*
 * Passes each later launch that reaches the running instance on to the main window.
 */
#include "app/later_launches.h"

#include <utility>

#include "app/run.h"

namespace pw {

MainWindowActions main_window_actions(HostApp& app) {
    return {[&app] { show_main_window(app); }, [&app](std::string_view event) { (void)emit_to_main(app, event); }};
}

void listen_for_later_launches(SingleInstance& instance, HostApp& app, std::shared_ptr<PendingOpenCanvas> pending,
                               std::function<void(const SecondLaunch&)> observe, std::chrono::milliseconds deadline) {
    // The callback keeps its own share of pending but only a reference to app, so app must outlive
    // the listening.
    instance.listen(
        [&app, pending = std::move(pending), observe = std::move(observe)](SecondLaunch launch) {
            handle_second_instance(launch.args, launch.cwd, *pending, main_window_actions(app));
            // The observer is optional and runs after the launch has been handled.
            if (observe) observe(launch);
        },
        deadline);
}

}  // namespace pw
