/*
 * Builds the `Updater` from the environment, the build's settings and the running executable, and
 * carries the host's updater calls to it. The constructor settles the origin, key and layout once.
 * After that `handle` passes each call to the runner given by `set_runner`, and the answer goes
 * back through the call itself. An install ends by rewriting the desktop entries for the new
 * launcher, and `restart_program` then names the installed copy.
 */
#include "app/update_wiring.h"

#include <cstdlib>

#include "app/app_config.h"
#include "cloud/http_client.h"
#include "desktop/url_scheme.h"
#include "desktop/xdg_autostart.h"

#ifndef PLUMWEFT_UPDATE_ORIGIN
#define PLUMWEFT_UPDATE_ORIGIN ""
#endif
#ifndef PLUMWEFT_UPDATE_PAGE_URL
#define PLUMWEFT_UPDATE_PAGE_URL ""
#endif
#ifndef PLUMWEFT_UPDATE_PUBLIC_KEY
#define PLUMWEFT_UPDATE_PUBLIC_KEY ""
#endif

namespace pw {
namespace {

namespace fs = std::filesystem;

// The manifest's time-out; the download sets its own.
constexpr std::chrono::seconds kCheckTimeout{15};

// An origin named by the build wins over the one from the environment, but the environment's extra
// CA file applies to both. Each failure gives the same text, so the caller cannot tell a missing
// origin from a malformed one.
Result<std::shared_ptr<const CloudHttpClient>> update_client() {
    const CloudEndpointSetting endpoint = cloud_endpoint_from_environment();
    const std::string built_in = PLUMWEFT_UPDATE_ORIGIN;
    const std::optional<std::string> origin_text = built_in.empty() ? endpoint.origin : std::optional(built_in);
    if (!origin_text) return fail("Update service unavailable");
    auto origin = CloudOrigin::parse(*origin_text);
    if (!origin) return fail("Update service unavailable");
    CloudClientSettings settings{kCheckTimeout, std::chrono::seconds(10), std::string(kCloudUserAgent),
                                 endpoint.extra_ca_file};
    auto client = CloudHttpClient::build(*origin, settings);
    if (!client) return fail("Update service unavailable");
    return std::shared_ptr<const CloudHttpClient>(*client);
}

Result<MinisignKey> update_key(bool test_setting) {
    // Only a test run may trust a key of its own making.
    if (test_setting) {
        if (const char* key = std::getenv("PLUMWEFT_TEST_UPDATE_KEY"); key && *key) return parse_minisign_key(key);
    }
    const std::string built_in = PLUMWEFT_UPDATE_PUBLIC_KEY;
    if (built_in.empty()) return fail("Update signing key not configured");
    return parse_minisign_key(built_in);
}

// Points the desktop at the new launcher after an install. Failures are ignored, as the new copy
// is already in place by then.
void rewrite_entries(const std::string& identifier, const std::string& product_name, const fs::path& launcher) {
    if (identifier == kProductionIdentifier) {
        if (auto places = url_scheme_places(identifier)) {
            (void)register_url_scheme(*places, identifier, product_name, launcher);
        }
    }
    XdgAutostart autostart(autostart_entry_path(identifier), product_name, [launcher] { return std::optional(launcher); });
    // Enabling again is what rewrites the entry, so it happens only where autostart is already on;
    // otherwise an update would switch it on against the user's choice.
    if (auto enabled = autostart.is_enabled(); enabled && *enabled) (void)autostart.enable();
}

std::optional<fs::path> running_folder() {
    std::error_code error;
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    if (error) return std::nullopt;
    return self.parent_path();
}

}  // namespace

std::string update_website(bool test_setting) {
    if (test_setting) {
        // A variable that is set but empty counts as unset.
        if (const char* site = std::getenv("PLUMWEFT_TEST_WEBSITE"); site && *site) return site;
    }
    return PLUMWEFT_UPDATE_PAGE_URL;
}

UpdateWiring::UpdateWiring(const UpdateWiringSettings& settings) {
    UpdaterSettings s;
    s.running_version = settings.version;
    s.client = update_client();
    s.key = update_key(settings.test_setting);
    s.layout = install_layout(settings.data_dir);
    s.running_folder = running_folder;
    // Copies both names, because the callback runs long after the caller's `settings` may be gone.
    s.after_install = [identifier = settings.identifier, product = settings.product_name](const fs::path& launcher) {
        rewrite_entries(identifier, product, launcher);
    };
    s.random = &system_random();
    updater_ = std::make_shared<Updater>(std::move(s));
}

void UpdateWiring::set_runner(std::function<void(std::function<void()>, std::function<void()>)> runner) {
    runner_ = std::move(runner);
}

void UpdateWiring::handle(UpdaterCall call) {
    if (!runner_) return call.respond(fail("Update service unavailable"));
    // Shared because the work and the fallback both need the call, and `std::function` takes only
    // copyable closures.
    auto shared = std::make_shared<UpdaterCall>(std::move(call));
    runner_(
        [updater = updater_, shared] {
            // A check answers with its own result; download and install answer null on success.
            // Holding `updater` by value keeps it alive until the work ends.
            if (shared->op == "updater.check") return shared->respond(updater->check());
            if (shared->op == "updater.download") {
                auto done = updater->download([shared](const Json& event) { shared->progress(event); });
                return shared->respond(done ? Result<Json>(Json(nullptr)) : Result<Json>(fail(done.error())));
            }
            auto done = updater->install();
            shared->respond(done ? Result<Json>(Json(nullptr)) : Result<Json>(fail(done.error())));
        },
        [shared] { shared->respond(fail("the updater's task did not complete")); });
}

std::string UpdateWiring::restart_program() const {
    // After an install `/proc/self/exe` still leads to the old copy, so the installed path comes
    // first.
    if (auto installed = updater_->installed_program()) return installed->string();
    return "/proc/self/exe";
}

}  // namespace pw
