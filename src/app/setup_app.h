#pragma once
// The setup step of start-up: it decides what exists when the first command
// arrives, in a fixed order. Only the tray can make it fail; every later step
// either ignores its failure or keeps a text in place of what it could not
// make, which the commands then answer.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/cloud_setup.h"
#include "commands/app_state.h"
#include "core/poisonable_mutex.h"
#include "core/result.h"
#include "desktop/collector/collector.h"
#include "desktop/startup.h"
#include "host/autostart.h"
#include "host/tray.h"

namespace pw {

// The local store of the data folder with its media folder, or for both the
// text that explains why there is none.
struct StoreResult {
    StoreSlot store;
    Result<std::filesystem::path> media_folder;
};

struct SetupServices {
    std::string identifier;
    std::vector<std::string> args;  // [0] is the program path
    DataFolder data_folder;
    std::function<void()> show_main_window;
    // Sends an event with a null payload to the main window; failures ignored.
    std::function<void(std::string_view event)> emit_to_main;

    // Makes the tray icon and its menu; only its failure fails the setup.
    std::function<Result<TrayPresence>()> create_tray;
    std::shared_ptr<Autostart> autostart;
    // Makes sure the `plumweft` scheme opens this executable; a failure is
    // ignored.
    std::function<Result<void>()> register_url_scheme;
    // Opens the local store in the data folder (or keeps the folder's error)
    // and allows its media folder in the asset scheme.
    std::function<StoreResult(const Result<std::filesystem::path>& data_folder)> open_store;
    CloudSetupServices cloud;
    // Makes the collector around its state and starts its watchdog; none
    // when unset.
    std::function<std::shared_ptr<Collector>(std::shared_ptr<CollectorState>)> make_collector;
    // One line on the standard error stream.
    std::function<void(std::string_view)> error_line;
};

struct SetupOutcome {
    std::shared_ptr<AppState> app_state;
    std::shared_ptr<PendingOpenCanvas> pending_open_canvas;
    // Registered first: the collector's state with its canvas name, empty
    // until the collector names one.
    std::shared_ptr<CollectorState> collector_state;
    std::shared_ptr<Collector> collector;
};

Result<SetupOutcome> setup_app(const SetupServices& services);

}  // namespace pw
