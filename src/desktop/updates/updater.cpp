/*
 * Runs an update in three steps that must come in order: check() fetches the manifest and keeps
 * the offer, download() fetches and keeps the package for that offer, install() unpacks it and
 * uses it up. Each step tests and sets busy_ under mutex_, copies what it needs, then works
 * without the lock, so a second step started meanwhile is refused instead of waiting. The kept
 * offer and package change only under the lock, and a failed step leaves no package to install.
 */
#include "desktop/updates/updater.h"

#include <system_error>
#include <utility>

#include "desktop/updates/package_install.h"
#include "desktop/updates/release_version.h"

namespace pw {
namespace {

namespace fs = std::filesystem;

// Marks the updater busy for one call and clears it however the call ends.
class BusyScope {
public:
    // Does not set the flag itself: the caller has already set it in the same locked block that
    // found it clear, so two calls cannot both pass the test.
    BusyScope(std::mutex& mutex, bool& busy) : mutex_(mutex), busy_(busy) {}
    // Takes the mutex, so it must not run while the same call still holds it. The methods declare
    // their later lock_guard after the scope, and reverse destruction order releases that lock
    // first.
    ~BusyScope() {
        std::lock_guard lock(mutex_);
        busy_ = false;
    }

private:
    std::mutex& mutex_;
    bool& busy_;
};

}  // namespace

Result<void> check_signed_release(std::string_view trusted_comment, std::string_view offered_version,
                                  std::string_view running_version) {
    // Splits at the first and the last blank. In "plumweft 1.2.0 linux-x86_64" these are at 8 and
    // 14, which gives the version 5 characters from 9 and the platform everything from 15. Further
    // blanks would end up inside the version and fail the comparison below. With one blank or none
    // there is no version part.
    const size_t first = trusted_comment.find(' ');
    const size_t last = trusted_comment.rfind(' ');
    if (first == std::string_view::npos || first == last || trusted_comment.substr(0, first) != "plumweft") {
        return fail("install: the package's signed comment names no release");
    }
    const std::string_view version = trusted_comment.substr(first + 1, last - first - 1);
    const std::string_view platform = trusted_comment.substr(last + 1);
    if (platform != kUpdatePlatform) return fail("install: the package is signed for another platform");
    if (version != offered_version) return fail("install: the package is signed for another version");
    if (!is_newer_release(version, running_version)) return fail("install: the package is not newer than this version");
    return {};
}

Updater::Updater(UpdaterSettings settings) : settings_(std::move(settings)) {}

Updater::~Updater() {
    std::lock_guard lock(mutex_);
    close_checked_locked();
}

// The caller holds mutex_. The error code keeps a failed removal from throwing, and the record is
// dropped even then.
void Updater::close_checked_locked() {
    checked_.reset();
    if (downloaded_) {
        std::error_code ignored;
        fs::remove_all(downloaded_->staging, ignored);
        downloaded_.reset();
    }
}

Result<Json> Updater::check() {
    std::shared_ptr<const CloudHttpClient> client;
    {
        std::lock_guard lock(mutex_);
        // A check would close the handle a download or an install works on.
        if (busy_) return fail("An update is being installed");
        // The old offer goes before anything can fail, so after an unsuccessful check download()
        // answers "No checked update" rather than using an outdated one.
        close_checked_locked();
        if (!settings_.key) return fail(settings_.key.error());
        if (!settings_.client) return fail(settings_.client.error());
        client = *settings_.client;
        // Set after the last early return of this block: no BusyScope exists yet, so a return
        // after this line would leave the updater busy for good.
        busy_ = true;
    }
    BusyScope scope(mutex_, busy_);
    CloudRequest request = TRY(build_origin_request(client, "GET", kUpdateManifestPath));
    request.set_response_limit(kUpdateManifestLimit).add_header("Accept", "application/json");
    const CloudResponse response = TRY(std::move(request).send());
    // Tested before the status, so a body that is cut short or over the limit reports an invalid
    // manifest whatever the status was.
    if (response.body_state != CloudResponse::Body::Complete) return fail("Invalid update manifest");
    if (response.status != 200) return fail("Update service answered " + std::to_string(response.status));
    auto offered = TRY(read_update_manifest(response.body.view(), settings_.running_version,
                                            client->origin() ? client->origin()->text() : std::string()));
    if (!offered) return Json(nullptr);
    // Built before the offer is moved into checked_, which would leave these fields emptied.
    Json answer{{"version", offered->version}, {"notes", offered->notes}, {"manifest", offered->manifest}};
    std::lock_guard lock(mutex_);
    checked_ = std::move(*offered);
    return answer;
}

Result<void> Updater::download(const std::function<void(const Json& event)>& on_event) {
    OfferedUpdate offered;
    std::shared_ptr<const CloudHttpClient> client;
    {
        std::lock_guard lock(mutex_);
        if (busy_) return fail("An update is being installed");
        if (!checked_) return fail("No checked update");
        // A repeated download replaces the earlier one. Its staging folder is removed now, since
        // the path to it is lost once downloaded_ is reset.
        if (downloaded_) {
            std::error_code ignored;
            fs::remove_all(downloaded_->staging, ignored);
            downloaded_.reset();
        }
        offered = *checked_;
        // Dereferenced without a test because checked_ is set only by a check that found both the
        // client and the key present.
        client = *settings_.client;
        busy_ = true;
    }
    // From here on_event runs with busy_ set but mutex_ free, so a callback that calls check()
    // gets a refusal and not a deadlock.
    BusyScope scope(mutex_, busy_);
    DownloadEvents events;
    events.started = [&](std::optional<std::uint64_t> total) {
        on_event(Json{{"event", "Started"}, {"data", {{"contentLength", total ? Json(*total) : Json(nullptr)}}}});
    };
    events.progress = [&](std::uint64_t chunk) {
        on_event(Json{{"event", "Progress"}, {"data", {{"chunkLength", chunk}}}});
    };
    DownloadedPackage package = TRY(download_update_package(client, offered, *settings_.key, settings_.layout,
                                                            *settings_.random, events, settings_.download_timeout));
    std::lock_guard lock(mutex_);
    downloaded_ = std::move(package);
    return {};
}

Result<void> Updater::install() {
    OfferedUpdate offered;
    DownloadedPackage package;
    {
        std::lock_guard lock(mutex_);
        if (busy_) return fail("An update is being installed");
        if (!checked_ || !downloaded_) return fail("No verified update");
        offered = *checked_;
        package = *downloaded_;
        busy_ = true;
    }
    BusyScope scope(mutex_, busy_);
    // The lambda catches the early returns of TRY, so a refused or failed install still reaches
    // the cleanup below.
    auto installed = [&]() -> Result<fs::path> {
        TRY(check_signed_release(package.trusted_comment, offered.version, settings_.running_version));
        return install_release_tarball(settings_.layout, package.file, offered.version,
                                       settings_.running_folder ? settings_.running_folder() : std::nullopt,
                                       *settings_.random);
    }();
    std::error_code ignored;
    fs::remove_all(package.staging, ignored);
    {
        std::lock_guard lock(mutex_);
        // The package is spent whether or not the install succeeded. checked_ stays, so another
        // download() needs no new check.
        downloaded_.reset();
        if (installed) installed_program_ = settings_.layout.current_program();
    }
    if (!installed) return fail(installed.error());
    // Called without mutex_, so the callback may read installed_program(), but busy_ is still set
    // and a new step would be refused.
    if (settings_.after_install) settings_.after_install(settings_.layout.current_launcher());
    return {};
}

std::optional<fs::path> Updater::installed_program() const {
    std::lock_guard lock(mutex_);
    return installed_program_;
}

}  // namespace pw
