#pragma once
// The host's updater as this program builds it: the update origin (the
// cloud's unless the build names one), trusted as the cloud is; the built-in
// public key (a test run may name its own); the per-user layout under the
// data folder; after an install, the entries rewritten to start the new
// copy; the program a restart runs; and the product website the update
// flow falls back to.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "desktop/updates/updater.h"
#include "host/gtk/gtk_host.h"

namespace pw {

struct UpdateWiringSettings {
    std::string identifier;
    std::string product_name;
    std::string version;
    std::filesystem::path data_dir;
    bool test_setting = false;
};

// The website root the build names; a test run may name its own
// (PLUMWEFT_TEST_WEBSITE), as it names its own key.
std::string update_website(bool test_setting);

class UpdateWiring {
public:
    explicit UpdateWiring(const UpdateWiringSettings& settings);

    // Until this is set every call answers that the updater is unavailable.
    void set_runner(std::function<void(std::function<void()> work, std::function<void()> on_incomplete)> runner);
    void handle(UpdaterCall call);
    // The installed program after an install in this run, else the running one.
    std::string restart_program() const;

private:
    std::shared_ptr<Updater> updater_;
    std::function<void(std::function<void()>, std::function<void()>)> runner_;
};

}  // namespace pw
