#pragma once
// What the download kill test's parent and child share: the signed-in
// session the parent obtained from the service, kept in a private file the
// child reads, and the program's cloud context built over it.

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "cloud/cloud_context.h"
#include "cloud/credential_store.h"
#include "cloud/http_client.h"
#include "cloud/identifiers.h"
#include "cloud/testing/fake_credential_store.h"
#include "core/json.h"

namespace pw::testing {

inline constexpr const char* kKillLocalAsset = "3c4d5e6f-7a8b-4c9d-8e0f-1a2b3c4d5e6f.mp4";
inline constexpr std::uint64_t kKillGeneration = 1;

struct KillSession {
    std::string origin, ca_file, account, session, device, credential, asset;
    std::int64_t expires_at = 0;

    Json to_json() const {
        return {{"origin", origin},   {"ca", ca_file},           {"account", account}, {"session", session},
                {"device", device},   {"credential", credential}, {"asset", asset},     {"expiresAt", expires_at}};
    }
    static std::optional<KillSession> from_json(const Json& j) {
        if (!j.is_object()) return std::nullopt;
        return KillSession{j.value("origin", ""),  j.value("ca", ""),         j.value("account", ""),
                           j.value("session", ""), j.value("device", ""),     j.value("credential", ""),
                           j.value("asset", ""),   j.value("expiresAt", std::int64_t{0})};
    }
};

// Owner-only: the file holds a live credential.
inline bool write_kill_session(const std::filesystem::path& file, const KillSession& session) {
    std::ofstream out(file, std::ios::trunc);
    std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    out << to_json_text(session.to_json());
    return bool(out);
}

inline std::optional<KillSession> read_kill_session(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    auto parsed = parse_json(text.str());
    return parsed ? KillSession::from_json(*parsed) : std::nullopt;
}

// The program's context over the data folder, signed in as the session, the
// credential where the Secret Service would hold it.
inline Result<std::shared_ptr<CloudContext>> kill_context(const std::filesystem::path& data_folder,
                                                          const KillSession& s) {
    auto account = TRY(check_account_id(s.account));
    auto store = std::make_shared<FakeCredentialStore>();
    store->put(credential_entry_name(account, s.device), s.credential);
    CloudClientSettings settings = cloud_client_settings();
    settings.extra_ca_file = s.ca_file;
    auto origin = CloudOrigin::parse(s.origin);
    if (!origin) return fail("bad origin");
    auto client = TRY(CloudHttpClient::build(*origin, settings));
    CloudContextParts parts;
    parts.data_folder = data_folder;
    parts.environment_folder = data_folder / "cloud-v1" / "production";
    parts.session_file = parts.environment_folder / "session.json";
    parts.device_id = s.device;
    parts.credentials = store;
    parts.http_client = std::move(client);
    parts.session.session = PersistedSession{s.account, s.session, s.device, s.expires_at, std::nullopt};
    parts.session.generation = kKillGeneration;
    return std::make_shared<CloudContext>(std::move(parts));
}

}  // namespace pw::testing
