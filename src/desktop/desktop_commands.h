#pragma once
// The commands whose whole work lies in the dispatcher: small desktop facts,
// the start-with-the-system switch, the update marker, the deep-link canvas,
// the collector's canvas name and the device hint. They run on the main loop
// and touch at most a marker file, the autostart entry or a short lock.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "commands/app_state.h"
#include "commands/dispatcher.h"
#include "core/poisonable_mutex.h"
#include "core/result.h"
#include "desktop/collector/collector.h"
#include "host/autostart.h"

namespace pw {

inline constexpr std::string_view kPoisonedLock = "poisoned lock: another task failed inside";

// The running executable, from /proc/self/exe.
std::optional<std::filesystem::path> current_executable_path();

struct DesktopServices {
    std::string identifier;  // the running application identifier
    std::function<void()> show_main_window;
    // Ends the event loop with this exit code once the current answer is out.
    std::function<void(int)> exit_program;
    // What desktop entries start (the launcher); nullopt when unknown.
    std::function<std::optional<std::filesystem::path>()> executable_path;
    // The running executable itself (never a link to it); nullopt when unknown.
    std::function<std::optional<std::filesystem::path>()> running_executable = current_executable_path;
    // The per-user data folder, or the text of why it cannot be resolved.
    std::function<Result<std::filesystem::path>()> data_folder;
    std::shared_ptr<Autostart> autostart;
    // Whether a tray shows the icon now; without one the close button quits.
    std::function<bool()> tray_shown;
    // The collector's canvas name, a text under its own lock (owned by the
    // collector's state).
    std::shared_ptr<PoisonableMutex<std::string>> collector_canvas_name;
    std::shared_ptr<PendingOpenCanvas> pending_open_canvas;
    // The collector's other commands; they answer "not found" without it.
    std::shared_ptr<Collector> collector;
};

void add_desktop_commands(Dispatcher& dispatcher, DesktopServices services);

// The pieces, for callers outside the dispatcher.
std::string desktop_channel(std::string_view identifier);
// True unless the executable lies in a version folder of the per-user copy
// under the data folder; false when either is unknown.
bool desktop_portable(const std::optional<std::filesystem::path>& executable,
                      const Result<std::filesystem::path>& data_folder);
Result<bool> desktop_autostart(Autostart& autostart, const std::function<Result<std::filesystem::path>()>& data_folder,
                               std::optional<bool> enabled);
Result<void> desktop_reopen_after_update(const std::function<Result<std::filesystem::path>()>& data_folder,
                                         bool pending);
Result<std::string> cloud_device_hint(const AppState& app);

}  // namespace pw
