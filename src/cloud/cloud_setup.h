#pragma once
// The cloud set-up of start-up: the environment folder, the device identity,
// the stored session and the HTTP client become the CloudContext of sign-in
// and cloud commands. When any of it fails, data commands get a local-only
// fallback context instead, so local work goes on; the set-up never stops
// the program.

#include <filesystem>
#include <memory>

#include "cloud/cloud_context.h"
#include "cloud/credential_store.h"
#include "cloud/http_client.h"
#include "core/atomic_file.h"
#include "core/clock.h"
#include "core/random.h"
#include "core/result.h"

namespace pw {

inline constexpr std::string_view kCloudDisabledFolder = "cloud-disabled";

struct CloudSetupServices {
    std::shared_ptr<CredentialStore> credentials;
    std::shared_ptr<const Clock> clock;  // the system clock when empty
    RandomSource* random = &system_random();
    CloudEndpointSetting endpoint;
    CloudClientSettings client_settings = cloud_client_settings();
    CloudClientSettings fallback_settings = fallback_client_settings();
    ReplaceOptions replace;  // how device.json is written
    FileFault media_file_fault;  // see CloudContextParts
};

// Generation 1 when a stored session was restored, 0 otherwise; always local
// mode. Only the configured origin's session file is read, and its session
// only restored when it records that origin. Failure: "cloud_storage_failed" or "cloud_invalid_identity" (folders
// and device.json), "cloud_network_unavailable" (an origin setting that is
// not an https origin, or a client that cannot be built).
Result<std::shared_ptr<CloudContext>> setup_cloud_context(const std::filesystem::path& data_folder,
                                                          const CloudSetupServices& services);

// data folder / "cloud-disabled" (never created or read), a fresh device id
// that is not stored, no session, generation 0, and a client that has no
// service to talk to. Failure: "cloud_network_unavailable", or
// "cloud_state_failed" for a device id that is not canonical.
Result<std::shared_ptr<CloudContext>> make_fallback_context(const std::filesystem::path& data_folder,
                                                            const CloudSetupServices& services);

struct CloudContexts {
    Result<std::shared_ptr<CloudContext>> cloud;  // sign-in and cloud commands
    Result<std::shared_ptr<CloudContext>> data;   // data commands
};

// The cloud context, and the same context for data commands or, when it
// failed, the fallback context.
CloudContexts setup_cloud_contexts(const std::filesystem::path& data_folder, const CloudSetupServices& services);

}  // namespace pw
