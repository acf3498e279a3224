#pragma once
// The window host on GTK 3 + WebKitGTK 4.1: one shared web context with
// persistent website data, the app/ipc/asset schemes, the loopback media
// server, windows with their navigation lock, events, and the host operations
// pages may call through the permission table.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "host/command_bridge.h"
#include "host/host_app.h"
#include "host/scheme_answer.h"
#include "host/ipc_protocol.h"

namespace pw {

// One answer of the app origin: a page of the web UI or a file it loads.
struct ServedPage {
    std::string media_type;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
};

// The app origin's files and the policy its pages run under, which the
// program supplies. Both take the loopback media server's origin, known only
// once the host runs, as a source pages may load media from.
struct PageSource {
    // The answer for a request path; fails when there is nothing to serve.
    std::function<Result<ServedPage>(std::string_view path, std::string_view media_origin)> serve;
    std::function<std::string(std::string_view media_origin)> content_security_policy;
};

// The main window as the program configures it; it cannot be made smaller
// than the minimum.
struct MainWindowSettings {
    WindowSpec window;
    int min_width = 0;
    int min_height = 0;
};

// One call of updater.check, updater.download or updater.install, handed to
// the program's updater. Both callbacks may be called from any thread:
// `progress` sends "updater-progress" with the event to the calling window,
// `respond` answers the call once.
struct UpdaterCall {
    std::string op;
    std::function<void(Json event)> progress;
    std::function<void(Result<Json> answer)> respond;
};

struct HostOptions {
    std::vector<std::string> args;
    std::filesystem::path data_dir;
    std::filesystem::path cache_dir;
    std::string identifier;
    std::string product_name;
    std::string version;
    PageSource pages;
    // The cloud service's origin, told to pages so they can check the
    // addresses the core hands them; none when no valid one is configured.
    std::optional<std::string> cloud_origin;
    // The product website's root, told to pages, which trust release pages
    // and downloads only from it.
    std::string website;
    // The test setting (PLUMWEFT_TEST_AUTOMATION=1): test controls exist, and
    // --automation lets a WebDriver session drive the main window.
    bool test_setting = false;
    bool automation = false;
    // Bodies above these are refused unread.
    IpcBodyLimits bridge_body_limits;
    // Called for every run-loop event on the main thread.
    std::function<RunEventAction(HostApp&, const ExitRequested&)> on_run_event;
    // SIGTERM, SIGINT and SIGHUP, on the main loop.
    std::function<void(HostApp&)> on_terminate;
    // Opens an address with the system's default handler (overridable so
    // tests can watch what would be opened).
    std::function<Result<void>(const std::string& uri)> open_external;
    // Answers a file dialog (dialog.open, dialog.save; its arguments as JSON
    // text) with the JSON text of the user's choice instead of showing one: a
    // test build's seam. Unset, or answering nothing, shows the real chooser.
    std::function<std::optional<std::string>(const std::string& op, const std::string& args)> answer_file_dialog;
    // The updater behind the updater.* operations; unset, they are not found.
    std::function<void(UpdaterCall call)> updater;
};

// How the media schemes reach the program once its state exists: the
// blocking pool their handlers run on, and the cloud media handler (also
// served by the loopback media server). Before they are set, requests run on
// the main loop and cloud media answers 503.
struct SchemeServices {
    // Runs `work` on a blocking thread, or `on_incomplete` when it never ran.
    std::function<void(std::function<void()> work, std::function<void()> on_incomplete)> run_blocking;
    SchemeHandler cloudasset;
    // The `asset` answer; the plain file answer when empty.
    std::function<SchemeAnswer(const AssetScope&, const SchemeRequest&)> asset;
};

class GtkHost;

// The desktop's default handler for an address (browser, mail program).
Result<void> open_with_default_handler(const std::string& uri);

// Initialises GTK on the X11 backend; fails when there is no display.
Result<void> init_gtk_x11();

class GtkHostHandle {
public:
    static Result<GtkHostHandle> create(HostOptions options);
    GtkHostHandle(GtkHostHandle&&) noexcept;
    GtkHostHandle& operator=(GtkHostHandle&&) noexcept;
    ~GtkHostHandle();

    HostApp& app();
    // The dispatcher of the program's own commands.
    void set_bridge_handler(BridgeHandler handler);
    void set_scheme_services(SchemeServices services);
    // Creates the main window (hidden unless the settings show it).
    Result<void> create_main_window(const MainWindowSettings& settings);
    // Runs the event loop until an exit with a code passes; returns that code.
    int run_loop();
    // After the loop: unmaps every window at once, before the program's
    // remaining work ends.
    void hide_all_windows_now();

private:
    explicit GtkHostHandle(std::unique_ptr<GtkHost> host);
    std::unique_ptr<GtkHost> host_;
};

}  // namespace pw
