#pragma once
// A CloudContext whose client talks HTTPS to a scripted peer on 127.0.0.1,
// with a real environment folder in a temporary directory (session.json is a
// real file), a fake credential store and a fake clock. For the sign-in,
// status and sign-out tests of the cloud and app layers.

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "cloud/cloud_context.h"
#include "cloud/http_client.h"
#include "cloud/session_files.h"
#include "cloud/testing/context_fixture.h"
#include "cloud/testing/fake_credential_store.h"
#include "support/temp_dir.h"
#include "support/test_tls.h"

namespace pw::testing {

// 43 characters of base64url of 32 bytes; `fill` picks the value, and the
// final "A" keeps the unused low bits zero.
inline std::string token_of(char fill) { return std::string(42, fill) + "A"; }

class SignInFixture {
public:
    explicit SignInFixture(SessionState initial = {}, std::optional<std::string> origin = std::nullopt)
        : peer_(pki_.issue_leaf()) {
        std::filesystem::create_directories(environment());
        CloudClientSettings settings = cloud_client_settings();
        settings.extra_ca_file = pki_.ca_file();
        settings.request_timeout = std::chrono::seconds(20);
        auto parsed = CloudOrigin::parse(origin.value_or(peer_.origin()));
        auto client = CloudHttpClient::build(parsed ? std::optional<CloudOrigin>(*parsed) : std::nullopt, settings);
        if (!client) std::abort();

        CloudContextParts parts;
        parts.data_folder = dir_.path();
        parts.environment_folder = environment();
        parts.session_file = session_file();
        parts.device_id = kTestDevice;
        parts.credentials = credentials;
        parts.http_client = *client;
        parts.clock = clock;
        parts.session = std::move(initial);
        context = std::make_shared<CloudContext>(std::move(parts));
    }

    std::filesystem::path environment() const { return dir_.path() / "cloud-v1" / "production"; }
    std::filesystem::path session_file() const { return environment() / "session.json"; }
    ScriptedHttpsPeer& peer() { return peer_; }

    // The answer path below "/api/cloud/v1".
    void reply(const std::string& path, PeerReply reply) { peer_.reply(std::string(kCloudApiPrefix) + path, std::move(reply)); }

    std::size_t requests() const { return peer_.requests().size(); }
    SeenRequest last_request() const { return peer_.requests().back(); }

    // Waits (with a generous bound) until the peer has seen n requests.
    bool wait_for_requests(std::size_t n) const {
        for (int i = 0; i < 2000; ++i) {
            if (peer_.requests().size() >= n) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    SessionState state() const {
        auto guard = context->lock_session();
        if (!guard) std::abort();
        SessionState copy = **guard;
        return copy;
    }

    template <class F>
    void edit(F&& f) {
        auto guard = context->lock_session();
        f(**guard);
    }

    std::string session_file_text() const { return read_file_text(session_file()); }

    std::optional<std::string> stored_credential(const std::string& account = kTestAccount) const {
        auto checked = check_account_id(account);
        if (!checked) return std::nullopt;
        return credentials->secret_of(credential_entry_name(*checked, kTestDevice));
    }

    // A signed-in state at generation `generation`, with the credential in the
    // store and session.json on disk, as start-up would restore it.
    void sign_in_directly(std::uint64_t generation, std::int64_t expires_at = kTestNow + 3600,
                          std::string credential = token_of('s')) {
        PersistedSession session = ContextFixture::session(expires_at);
        auto checked = check_account_id(session.account_id);
        credentials->put(credential_entry_name(*checked, kTestDevice), std::move(credential));
        if (!write_session_file(session_file(), session)) std::abort();
        edit([&](SessionState& s) {
            s.session = session;
            s.generation = generation;
        });
    }

    std::shared_ptr<FakeCredentialStore> credentials = std::make_shared<FakeCredentialStore>();
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>(kTestNow);
    std::shared_ptr<CloudContext> context;

private:
    TestPki pki_;
    ScriptedHttpsPeer peer_;
    TempDir dir_;
};

// A credential answer as the service writes it.
inline std::string credential_answer(std::int64_t expires_at = kTestNow + 3600, std::string credential = token_of('c'),
                                     std::string account = kTestAccount, std::string session = kTestSession) {
    return "{\"credential\":\"" + credential + "\",\"accountId\":\"" + account + "\",\"sessionId\":\"" + session +
           "\",\"expiresAt\":" + std::to_string(expires_at) + "}";
}

}  // namespace pw::testing
