/*
 * Builds the cloud context of start-up in a fixed order: folders, device id, origin, stored
 * session, HTTP client. Each step feeds the next: the device id and the origin's text pick and
 * check the stored session, and the parsed origin is then moved into the client. The first step
 * that fails ends the build with its error code. The pair builder then shares one context between
 * cloud and data commands, or keeps the error for the former and builds a fallback for the latter.
 */
#include "cloud/cloud_setup.h"

#include <optional>
#include <utility>

#include "cloud/identifiers.h"
#include "cloud/session_files.h"

namespace pw {
namespace {

namespace fs = std::filesystem;

std::shared_ptr<const Clock> clock_of(const CloudSetupServices& services) {
    return services.clock ? services.clock : std::make_shared<SystemClock>();
}

// However building failed, callers see one code.
Result<std::shared_ptr<CloudHttpClient>> build_client(std::optional<CloudOrigin> origin, CloudClientSettings settings) {
    auto client = CloudHttpClient::build(std::move(origin), std::move(settings));
    if (!client) return fail(std::string(kCloudNetworkUnavailable));
    return client;
}

// An unset origin is a success holding an empty optional; an error means that text was set and did
// not parse. The caller has to test both layers.
Result<std::optional<CloudOrigin>> configured_origin(const CloudEndpointSetting& endpoint) {
    if (!endpoint.origin) return std::optional<CloudOrigin>{};
    return std::optional<CloudOrigin>(TRY(CloudOrigin::parse(*endpoint.origin)));
}

}  // namespace

Result<std::shared_ptr<CloudContext>> setup_cloud_context(const fs::path& data_folder,
                                                          const CloudSetupServices& services) {
    const CloudFolders folders = TRY(prepare_cloud_folders(data_folder));
    std::string device_id =
        TRY(load_or_create_device_id(folders.environment_folder, *services.random, services.replace));
    std::shared_ptr<const Clock> clock = clock_of(services);
    // Parsed only after the device id step, so a bad origin setting still leaves a created
    // device.json behind.
    auto origin = configured_origin(services.endpoint);
    if (!origin) return fail(std::string(kCloudNetworkUnavailable));
    std::optional<std::string> origin_text;
    // Copied out now because the origin itself is moved into the client further down.
    if (*origin) origin_text = (*origin)->text();
    const fs::path session_file = folders.environment_folder / session_file_name(origin_text);
    RestoredSession restored =
        restore_stored_session(session_file, device_id, origin_text, *clock, *services.credentials);

    // Works on a copy, since services is const; the CA file comes from the endpoint setting and
    // replaces whatever client_settings held.
    CloudClientSettings settings = services.client_settings;
    settings.extra_ca_file = services.endpoint.extra_ca_file;
    std::shared_ptr<CloudHttpClient> client = TRY(build_client(std::move(*origin), std::move(settings)));

    CloudContextParts parts;
    parts.data_folder = folders.data_folder;
    parts.environment_folder = folders.environment_folder;
    parts.session_file = session_file;
    parts.device_id = std::move(device_id);
    parts.credentials = services.credentials;
    parts.http_client = std::move(client);
    parts.clock = std::move(clock);
    parts.media_file_fault = services.media_file_fault;
    parts.session.generation = restored.session ? 1 : 0;
    parts.session.session = std::move(restored.session);
    parts.session.sign_in_unreadable = restored.sign_in_unreadable;
    parts.session.signed_out_reason = std::move(restored.signed_out_reason);
    return std::make_shared<CloudContext>(std::move(parts));
}

Result<std::shared_ptr<CloudContext>> make_fallback_context(const fs::path& data_folder,
                                                            const CloudSetupServices& services) {
    std::shared_ptr<CloudHttpClient> client = TRY(build_client(std::nullopt, services.fallback_settings));
    std::string device_id = random_uuid_v4(*services.random);
    // The random source is supplied by the caller, so its result is checked like an id read from
    // disk.
    if (!parse_canonical_uuid(device_id)) return fail(std::string(kCloudStateFailed));

    CloudContextParts parts;
    parts.data_folder = data_folder;
    parts.environment_folder = data_folder / std::string(kCloudDisabledFolder);
    // There is no session file here, so the folder path itself fills the field.
    parts.session_file = parts.environment_folder;
    parts.device_id = std::move(device_id);
    parts.credentials = services.credentials;
    parts.http_client = std::move(client);
    parts.clock = clock_of(services);
    return std::make_shared<CloudContext>(std::move(parts));
}

CloudContexts setup_cloud_contexts(const fs::path& data_folder, const CloudSetupServices& services) {
    auto cloud = setup_cloud_context(data_folder, services);
    // Both results hold the same pointer, so a sign-in through one is seen by the other.
    if (cloud) return CloudContexts{cloud, cloud};
    return CloudContexts{std::move(cloud), make_fallback_context(data_folder, services)};
}

}  // namespace pw
