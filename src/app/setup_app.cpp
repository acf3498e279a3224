#include "app/setup_app.h"

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "app/app_config.h"
#include "app/run.h"
#include "cloud/secret_service_store.h"
#include "desktop/deep_links.h"
#include "desktop/desktop_commands.h"
#include "desktop/url_scheme.h"
#include "desktop/xdg_autostart.h"
#include "desktop/xdg_dirs.h"
#include "host/host_app.h"

namespace pw {
namespace {

namespace fs = std::filesystem;

CloudContexts cloud_contexts_of(const StoreResult& store, const Result<fs::path>& data_folder,
                                const CloudSetupServices& services) {
    // The cloud runs only beside an open store; without one its text stands
    // in for both contexts.
    if (!store.store) return CloudContexts{fail(store.store.error()), fail(store.store.error())};
    if (!data_folder) return CloudContexts{fail(data_folder.error()), fail(data_folder.error())};
    return setup_cloud_contexts(*data_folder, services);
}

// A test run's WebDriver starts the program with its automation switch before the link it was
// given; the launch's link is read as if the switch were not there, as a launch by the system.
std::vector<std::string> launch_arguments(std::vector<std::string> args) {
    std::erase(args, std::string("--automation"));
    return args;
}

}  // namespace

Result<SetupOutcome> setup_app(const SetupServices& services) {
    SetupOutcome outcome;
    outcome.collector_state = std::make_shared<CollectorState>();
    const TrayPresence tray = TRY(services.create_tray());
    if (services.make_collector) outcome.collector = services.make_collector(outcome.collector_state);

    // Without a tray host nothing else could bring a hidden window back, so
    // a background start shows it too.
    const bool reopen_after_update = take_reopen_after_update(services.data_folder);
    if (!starts_in_background(services.args, reopen_after_update) || tray == TrayPresence::NoHost) {
        services.show_main_window();
    }

    outcome.pending_open_canvas = std::make_shared<PendingOpenCanvas>();

    const bool production = services.identifier == kProductionIdentifier;
    if (production) (void)services.register_url_scheme();
    // Every identifier takes the launch's link; later links come through the
    // single-instance hand-over.
    handle_open_urls(deep_link_urls(launch_arguments(services.args)), *outcome.pending_open_canvas,
                     MainWindowActions{services.show_main_window, [&services](std::string_view event) {
                                           if (services.emit_to_main) services.emit_to_main(event);
                                       }});
    if (production) apply_startup_markers(services.data_folder, *services.autostart, services.error_line);

    const Result<fs::path> data_folder = services.data_folder();
    StoreResult store = services.open_store(data_folder);
    CloudContexts contexts = cloud_contexts_of(store, data_folder, services.cloud);

    auto state = std::make_shared<AppState>();
    state->media_folder = std::move(store.media_folder);
    state->cloud_context = std::move(contexts.cloud);
    state->data_context = std::move(contexts.data);
    state->store = std::make_shared<PoisonableMutex<StoreSlot>>(std::move(store.store));
    state->clipboard = std::make_shared<PoisonableMutex<ClipboardSlot>>();
    outcome.app_state = std::move(state);
    return outcome;
}

}  // namespace pw
