/*
 * Builds the callbacks through which start-up and the desktop commands reach the host, the tray,
 * the store and the collector window. setup_program fills SetupServices, lets setup_app run the
 * start-up with them, then moves its outcome into the DesktopServices it returns. Many callbacks
 * hold the HostApp by reference, so the app must outlive them. The autostart object is shared by
 * both sets of services.
 */
#include "app/program_setup.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <cstdio>
#include <string>
#include <utility>

#include "app/app_config.h"
#include "app/app_icons.h"
#include "app/setup_app.h"
#include "cloud/secret_service_store.h"
#include "desktop/tray_menu.h"
#include "desktop/url_scheme.h"
#include "desktop/xdg_autostart.h"
#include "desktop/xdg_dirs.h"
#include "storage/local_store.h"

namespace pw {
namespace {

namespace fs = std::filesystem;

// The program's path is asked for at registration time, and a failure in either lookup returns
// before anything is registered.
Result<void> register_scheme_for(std::string_view identifier, std::string_view product_name,
                                 const EntryProgram& entry_program) {
    const UrlSchemePlaces places = TRY(url_scheme_places(identifier));
    const std::optional<fs::path> executable = entry_program();
    if (!executable) return fail("the running program's path cannot be read");
    return register_url_scheme(places, identifier, product_name, *executable);
}

Result<TrayPresence> create_tray_of(HostApp& app, std::string identifier, std::string product_name) {
    // Both event callbacks below take their own copy of these actions, so they do not depend on
    // this function's locals, only on app.
    TrayActions actions{[&app] { show_main_window(app); }, [&app] { request_quit(app); }};
    TraySpec spec;
    spec.id = std::move(identifier);
    spec.title = std::move(product_name);
    spec.icon = app_icon_images();
    spec.menu = tray_menu_entries();
    spec.on_menu_event = [actions](std::string_view id) { on_tray_menu_event(actions, id); };
    spec.on_icon_event = [actions](TrayIconEvent event) { on_tray_icon_event(actions, event); };
    return app.create_tray(std::move(spec));
}

// A data folder that could not be resolved is passed on as its error, so the store's opening
// decides what that means. The callback lets the asset scheme serve the media folder.
StoreResult open_store_and_scope(HostApp& app, const Result<fs::path>& data_folder) {
    StoreAtStartUp opened = open_store_at_start_up(
        data_folder, [&app](const fs::path& media) { return app.asset_scope().allow_directory(media); });
    return StoreResult{std::move(opened.store), std::move(opened.media_folder)};
}

// A kind outside the listed ones becomes Other. With no default label, a compiler that checks
// switches can point out a newly added kind.
MainWindowEvent main_window_event_of(WindowEventKind kind) {
    switch (kind) {
        case WindowEventKind::Configured: return MainWindowEvent::Resized;
        case WindowEventKind::FocusIn: return MainWindowEvent::FocusIn;
        case WindowEventKind::FocusOut: return MainWindowEvent::FocusOut;
    }
    return MainWindowEvent::Other;
}

CollectorServices collector_services(HostApp& app) {
    // Set once, at the first call, so now_ms counts from the same moment for every collector. The
    // steady clock keeps differences right when the wall clock is changed.
    static const auto start = std::chrono::steady_clock::now();
    CollectorServices services;
    // Never at once, also on the main loop: a check is queued, not run inside its caller.
    services.post = [&app](std::function<void()> work, std::chrono::milliseconds delay) {
        // A delay of 0 becomes 1 ms, while 250 ms stays as it is.
        app.post_to_main(std::move(work), std::max(delay, std::chrono::milliseconds(1)));
    };
    services.now_ms = [] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    };
    services.sleep = [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); };
    services.emit_to = [&app](std::string_view label, std::string_view event, const Json& payload) {
        return app.emit_to(label, event, payload);
    };
    services.show_main_window = [&app] { show_main_window(app); };
    services.request_quit = [&app] { request_quit(app); };
    return services;
}

}  // namespace

Result<ProgramSetup> setup_program(HostApp& app, EntryProgram entry_program) {
    const std::string identifier(app.identifier());
    const std::string product_name(app_identity().product_name);
    // Resolves the folder anew at each call instead of keeping the first result.
    DataFolder data_folder = [identifier] { return resolve_data_folder(identifier); };
    auto autostart =
        std::make_shared<XdgAutostart>(autostart_entry_path(identifier), product_name, entry_program);

    SetupServices services;
    services.identifier = identifier;
    services.args = app.args();
    services.data_folder = data_folder;
    services.show_main_window = [&app] { show_main_window(app); };
    services.emit_to_main = [&app](std::string_view event) { (void)emit_to_main(app, event); };

    services.create_tray = [&app, identifier, product_name] { return create_tray_of(app, identifier, product_name); };
    services.autostart = autostart;
    services.register_url_scheme = [identifier, product_name, entry_program] {
        return register_scheme_for(identifier, product_name, entry_program);
    };
    services.open_store = [&app](const Result<fs::path>& folder) { return open_store_and_scope(app, folder); };
    services.cloud.credentials = std::make_shared<SecretServiceCredentialStore>();
    services.cloud.endpoint = cloud_endpoint_from_environment();
    // Without a collector window there is no collector, and callers get a null pointer.
    services.make_collector = [&app](std::shared_ptr<CollectorState> state) -> std::shared_ptr<Collector> {
        std::shared_ptr<CollectorWindow> window = app.collector_window();
        if (!window) return nullptr;
        auto collector = std::make_shared<Collector>(std::move(state), std::move(window), collector_services(app));
        // The observer lives in the host and holds the collector weakly, so it does not prolong
        // the collector's life; events arriving after its end are dropped.
        app.set_window_event_observer([weak = std::weak_ptr<Collector>(collector)](std::string_view label,
                                                                                  WindowEventKind kind) {
            if (auto c = weak.lock()) c->on_main_window_event(label, main_window_event_of(kind));
        });
        collector->start_watchdog();
        return collector;
    };
    services.error_line = [](std::string_view line) {
        // The precision bounds the print, because a string_view need not end in a null byte.
        std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
    };
    // A failed setup returns its error here, before any desktop services are built.
    SetupOutcome outcome = TRY(setup_app(services));

    DesktopServices desktop;
    desktop.identifier = identifier;
    desktop.show_main_window = services.show_main_window;
    // Queued, so the page hears its answer before the loop ends; the exit
    // carries a code, so the quit rule lets it pass.
    desktop.exit_program = [&app](int code) {
        app.post_to_main([&app, code] { app.request_exit(code); }, std::chrono::milliseconds(1));
    };
    // Moved only now, since the autostart entry and the scheme registration took copies above. It
    // names what desktop entries start, which may be the launcher, whereas running_executable
    // below is this process's own file.
    desktop.executable_path = std::move(entry_program);
    desktop.running_executable = current_executable_path;
    desktop.data_folder = std::move(data_folder);
    desktop.autostart = std::move(autostart);
    desktop.tray_shown = [&app] { return app.tray_presence() == TrayPresence::Shown; };
    // Taken from the same state the collector works on, so the commands and the collector share
    // one canvas name.
    desktop.collector_canvas_name = outcome.collector_state->canvas_name;
    desktop.collector = std::move(outcome.collector);
    desktop.pending_open_canvas = std::move(outcome.pending_open_canvas);
    return ProgramSetup{std::move(outcome.app_state), std::move(desktop)};
}

}  // namespace pw
