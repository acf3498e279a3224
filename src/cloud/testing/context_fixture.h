#pragma once
// A CloudContext for tests: a fixed device id, a fake credential store and a
// fake clock, with helpers to put the session state where a test needs it.

#include <memory>
#include <string>

#include "cloud/cloud_context.h"
#include "cloud/testing/fake_credential_store.h"
#include "core/clock.h"

namespace pw::testing {

inline constexpr const char* kTestDevice = "5d41402a-bc4b-4a76-b971-9d911017c592";
inline constexpr const char* kTestAccount = "account_0f8e6c1a-3b2d-4c5e-9f70-1a2b3c4d5e6f";
inline constexpr const char* kTestSession = "9b2f3c4d-5e6f-4a1b-8c2d-3e4f5a6b7c8d";
inline constexpr std::int64_t kTestNow = 1'700'000'000;

struct ContextFixture {
    std::shared_ptr<FakeCredentialStore> credentials = std::make_shared<FakeCredentialStore>();
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>(kTestNow);
    std::shared_ptr<CloudContext> context;

    explicit ContextFixture(SessionState initial = {}, std::string data_folder = "/data/plumweft",
                            FileFault media_file_fault = {}) {
        CloudContextParts parts;
        parts.data_folder = data_folder;
        parts.environment_folder = std::filesystem::path(data_folder) / "cloud-v1" / "production";
        parts.session_file = parts.environment_folder / "session.json";
        parts.device_id = kTestDevice;
        parts.credentials = credentials;
        parts.clock = clock;
        parts.media_file_fault = std::move(media_file_fault);
        parts.session = std::move(initial);
        context = std::make_shared<CloudContext>(std::move(parts));
    }

    static PersistedSession session(std::int64_t expires_at = kTestNow + 3600,
                                    std::string account = kTestAccount) {
        return PersistedSession{std::move(account), kTestSession, kTestDevice, expires_at, std::nullopt};
    }

    // A signed-in session at the first generation, as the cloud commands' tests start.
    static SessionState signed_in_state() {
        SessionState state;
        state.session = session();
        state.generation = 1;
        return state;
    }

    // Runs f on the locked state; the test's way of acting as a sign-in or switch.
    template <class F>
    void edit(F&& f) {
        auto state = context->lock_session();
        f(**state);
    }
};

}  // namespace pw::testing
