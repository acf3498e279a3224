#include "cloud/browser_sign_in_commands.h"

#include <chrono>
#include <future>
#include <memory>

#include "cloud/auth_metadata.h"
#include "cloud/browser_sign_in.h"

namespace pw {
namespace {

// Long enough for a busy main loop, short enough that a loop that stopped
// (the program is quitting) does not hold the answer back for good.
constexpr std::chrono::seconds kShowWait{5};

// Window calls belong to the main loop, and answers reach the web UI through
// it by a quicker road than posted work: waiting for the window to be shown
// is what puts it in front before the web UI hears of the result.
void show_before_answering(MainLoop& main_loop, const std::function<void()>& show) {
    if (!show) return;
    auto shown = std::make_shared<std::promise<void>>();
    auto done = shown->get_future();
    main_loop.post([show, shown] {
        show();
        shown->set_value();
    });
    // Work dropped unrun breaks the promise, which ends the wait as well.
    done.wait_for(kShowWait);
}

}  // namespace

void add_browser_sign_in_commands(Dispatcher& dispatcher, BrowserSignInServices services) {
    auto shared = std::make_shared<const BrowserSignInServices>(std::move(services));

    dispatcher.add_task("cloud_auth_browser_start", [shared](TaskContext& task) -> Result<CommandOutput> {
        const std::optional<std::string> language = task.args.optional_text("language");
        const BrowserLoginStart start =
            TRY(run_cloud_auth_browser_start_task(*task.cloud, language, shared->product_name));
        return write_browser_login_start(start);
    });

    dispatcher.add_task("cloud_auth_browser_finish", [shared](TaskContext& task) -> Result<CommandOutput> {
        MainLoop& main_loop = task.main_loop;
        const AuthStatus status = TRY(run_cloud_auth_browser_finish_task(*task.cloud, [shared, &main_loop] {
            if (shared->show_main_window) main_loop.post(shared->show_main_window);
        }));
        show_before_answering(main_loop, shared->show_main_window);
        return write_auth_status(status);
    });

    dispatcher.add_task("cloud_auth_browser_cancel", [](TaskContext& task) -> Result<CommandOutput> {
        TRY(cancel_browser_sign_in(*task.cloud));
        return Json(nullptr);
    });
}

}  // namespace pw
