#pragma once
// The host's updater behind updater.check, updater.download and
// updater.install: one checked update at a time (a new check closes the
// previous one and removes its download), no check while a download or an
// install runs, and an install only of a verified download whose signed
// comment names the manifest's version, this platform, and a version newer
// than the running one. Every call blocks; callers run them off the main
// loop.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "cloud/http_client.h"
#include "core/json.h"
#include "core/random.h"
#include "core/result.h"
#include "desktop/updates/install_layout.h"
#include "desktop/updates/minisign.h"
#include "desktop/updates/update_download.h"
#include "desktop/updates/update_manifest.h"

namespace pw {

struct UpdaterSettings {
    std::string running_version;
    // The update origin's client; none answers every check with the reason.
    Result<std::shared_ptr<const CloudHttpClient>> client = fail("Update service unavailable");
    Result<MinisignKey> key = fail("Update signing key not configured");
    InstallLayout layout;
    // The running copy's folder, whose language hint an install carries on.
    std::function<std::optional<std::filesystem::path>()> running_folder;
    // After an install: the entries (URL scheme, autostart) now start this.
    std::function<void(const std::filesystem::path& launcher)> after_install;
    RandomSource* random = nullptr;
    std::chrono::milliseconds download_timeout = kUpdateDownloadTimeout;
};

class Updater {
public:
    explicit Updater(UpdaterSettings settings);
    ~Updater();

    // null, or {version, notes, manifest}.
    Result<Json> check();
    // Each event is {"event": "Started", "data": {"contentLength": n|null}}
    // or {"event": "Progress", "data": {"chunkLength": n}}.
    Result<void> download(const std::function<void(const Json& event)>& on_event);
    Result<void> install();

    // What a restart runs once an install succeeded.
    std::optional<std::filesystem::path> installed_program() const;

private:
    void close_checked_locked();

    UpdaterSettings settings_;
    mutable std::mutex mutex_;
    std::optional<OfferedUpdate> checked_;
    std::optional<DownloadedPackage> downloaded_;
    bool busy_ = false;
    std::optional<std::filesystem::path> installed_program_;
};

// The signed comment "plumweft <version> <platform>" of a package fits the
// offered version and this program.
Result<void> check_signed_release(std::string_view trusted_comment, std::string_view offered_version,
                                  std::string_view running_version);

}  // namespace pw
