#pragma once
// The spine of the program: `run` wires the window host together in a fixed
// order and stays in the event loop until an exit with a code passes
// `on_run_event`.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "desktop/desktop_commands.h"
#include "desktop/handover_message.h"
#include "desktop/single_instance.h"
#include "host/command_bridge.h"
#include "host/host_app.h"
#include "remote/remote_client.h"

namespace pw {

// What the setup step hands to `run`: the state every command works on and
// the services of the desktop commands.
struct ProgramSetup {
    std::shared_ptr<const AppState> app_state;
    DesktopServices desktop;
};

struct WebAssetTable;

struct RunHooks {
    // The setup step: runs once the main window exists, before the loop; the
    // program's dispatcher is built from what it made. A failure stops the
    // program with "无法启动苇匣" and the error. Without one every command
    // answers "Command <name> not found".
    std::function<Result<ProgramSetup>(HostApp&)> setup;
    // Wraps the program's dispatcher (a test build answers commands of its
    // own first and passes the rest on).
    std::function<BridgeHandler(HostApp&, BridgeHandler program)> dispatcher;
    // Opens an address with the system's default handler; the default is
    // the desktop's own.
    std::function<Result<void>(const std::string& uri)> open_external;
    // Answers file dialogs in place of the user (a test build's seam; see
    // HostOptions::answer_file_dialog).
    std::function<std::optional<std::string>(const std::string& op, const std::string& args)> answer_file_dialog;
    // The table the windows are served from; the one embedded in the program
    // when null (a test build serves its test pages besides the UI).
    const WebAssetTable* web_assets = nullptr;
    // Hears each later launch after the running instance has handled it (a
    // test build records them).
    std::function<void(const SecondLaunch&)> observe_later_launch;
    // The remote fetch policy in place of the system's (a test build lets
    // loopback servers stand in for public ones); the product sets none.
    std::optional<RemotePolicy> remote_policy;
    // The clock of media_usage and remove_unused_media, nanoseconds since
    // the Unix epoch, in place of the system's (a test build moves it on, as
    // a file's age cannot be set); the product sets none.
    std::function<std::int64_t()> media_usage_clock;
    // How long a later launch's connection may take to say what it wants
    // before it is dropped (a test build on a loaded machine gives its slow
    // launches longer).
    std::chrono::milliseconds later_launch_deadline = SingleInstance::kConnectionDeadline;
};

// Returns the process exit code (a restart never returns: the program
// replaces itself).
int run(int argc, char** argv, RunHooks hooks = {});

// Holds back an exit request without a code: shows the main window and asks
// its page to quit. Every other event passes.
RunEventAction on_run_event(HostApp& app, const ExitRequested& event);

// Unminimises, shows and focuses `main`; each step's failure is ignored.
void show_main_window(HostApp& app);

// Shows the main window and asks its page to quit.
void request_quit(HostApp& app);

// Sends the event with a null payload to `main` only.
Result<void> emit_to_main(HostApp& app, std::string_view event);

// The Linux form of a request to end the session: the page is asked to
// quit, and the program ends with code 0 once it called desktop_exit or
// after this long at the latest.
inline constexpr std::chrono::seconds kTerminateGrace{5};
void on_terminate_signal(HostApp& app);

}  // namespace pw
