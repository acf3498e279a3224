#pragma once
// What the program's code sees of the window host: the application handle.
// Commands, the setup step and the run-event callback use only this, so none
// of them touches GTK; tests hand them a double.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "host/asset_request.h"
#include "host/collector_window.h"
#include "host/tray.h"

namespace pw {

// A window made at run time (the collector). Its page is an address inside
// the app origin, such as "index.html?collector=1".
struct WindowSpec {
    std::string label;
    std::string page;
    std::string title;
    int width = 400;
    int height = 300;
    std::optional<int> x;
    std::optional<int> y;
    bool visible = true;
    bool decorations = true;
    bool transparent = false;
    bool resizable = true;
    bool always_on_top = false;
    bool skip_taskbar = false;
    bool focus = true;
    // A small tool window: utility type, on every desktop, not in the pager,
    // not focused when mapped, and exactly its given size.
    bool tool_window = false;
    // Files dragged in from another program reach the page as this event,
    // {phase: "over" | "leave" | "drop", files: [{name, size, path}]}; empty:
    // only their drop, as "native-file-drop" with the drop point.
    std::string file_drag_event;
};

// The window changes the collector follows in other windows.
enum class WindowEventKind { Configured, FocusIn, FocusOut };
using WindowEventObserver = std::function<void(std::string_view label, WindowEventKind kind)>;

// Exit code of the restart after an update; like every exit with a code it
// passes the run-event callback.
inline constexpr int kRestartExitCode = 2147483647;

struct ExitRequested {
    std::optional<int> code;
};

enum class RunEventAction { Pass, Prevent };

// Test-only controls, offered only when the test setting is on.
class HostTestControl {
public:
    virtual ~HostTestControl() = default;
    // Loads an address in a window without the navigation lock.
    virtual Result<void> load_unchecked(std::string_view label, std::string_view uri) = 0;
    // Sends the window the close request a window manager would.
    virtual Result<void> request_close(std::string_view label) = 0;
    // Runs a function body in the window's page (arguments: none) and answers
    // with its JSON-serialised result, awaiting a returned promise.
    virtual void eval_in(std::string_view label, std::string body,
                         std::function<void(Result<std::string>)> done) = 0;
};

class HostApp {
public:
    virtual ~HostApp() = default;

    // The process arguments; [0] is the program path.
    virtual const std::vector<std::string>& args() const = 0;
    // The per-user data folder, $XDG_DATA_HOME/<identifier>/ (may not exist yet).
    virtual const std::filesystem::path& data_dir() const = 0;
    virtual std::string_view identifier() const = 0;
    // Folders the `asset` scheme and the media server may serve from.
    virtual AssetScope& asset_scope() = 0;

    virtual bool has_window(std::string_view label) const = 0;
    virtual Result<void> create_window(const WindowSpec& spec) = 0;
    virtual Result<void> unminimize_window(std::string_view label) = 0;
    virtual Result<void> show_window(std::string_view label) = 0;
    virtual Result<void> focus_window(std::string_view label) = 0;
    virtual Result<void> hide_window(std::string_view label) = 0;

    // Delivers an event as data to the window's page; fails when the window
    // is missing or does not show the application page.
    virtual Result<void> emit_to(std::string_view label, std::string_view event, const Json& payload) = 0;

    // An exit request: with a code it ends the event loop (after the run-event
    // callback let it pass); without one it is what the callback holds back.
    virtual void request_exit(std::optional<int> code) = 0;

    // Thread-safe: runs `task` on the main loop, now or after `delay`.
    virtual void post_to_main(std::function<void()> task,
                              std::chrono::milliseconds delay = std::chrono::milliseconds(0)) = 0;

    virtual HostTestControl* test_control() { return nullptr; }

    // Hears configure and focus changes of every window, on the main loop.
    virtual void set_window_event_observer(WindowEventObserver observer) { (void)observer; }
    // The collector window of this host (made on its first `create`), or
    // null when the host has none.
    virtual std::shared_ptr<CollectorWindow> collector_window() { return nullptr; }

    // Makes the tray icon with its menu, once; the answer says whether a
    // status notifier host shows it now.
    virtual Result<TrayPresence> create_tray(TraySpec spec) {
        (void)spec;
        return fail("this host has no tray");
    }
    // Whether a status notifier host shows the tray icon now; it follows
    // hosts coming and going.
    virtual TrayPresence tray_presence() const { return TrayPresence::NoHost; }
};

}  // namespace pw
