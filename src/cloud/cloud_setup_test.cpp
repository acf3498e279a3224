/*
 * Runs the cloud set-up against real temporary folders with a fake clock and a fake credential
 * store. A table of start states checks which stored files lead to a signed-in, signed-out or
 * unreadable session, and which failures leave data commands on the fallback context. Separate
 * tests cover a first start, the fallback on its own, and a real HTTPS exchange with a scripted
 * local peer. Fixture tests and table rows share one home type, so each begins with an empty data
 * folder and a valid origin.
 */
#include "cloud/cloud_setup.h"

#include <functional>

#include <gtest/gtest.h>

#include "cloud/identifiers.h"
#include "cloud/session_files.h"
#include "cloud/testing/context_fixture.h"
#include "support/temp_dir.h"
#include "support/test_tls.h"

namespace pw {
namespace {

namespace fs = std::filesystem;
using testing::FakeCredentialStore;
using testing::read_file_text;
using testing::TempDir;
using testing::write_file_text;

constexpr const char* kDevice = testing::kTestDevice;
constexpr const char* kAccount = testing::kTestAccount;
constexpr const char* kSessionId = testing::kTestSession;
constexpr std::int64_t kNow = testing::kTestNow;
constexpr const char* kOrigin = "https://127.0.0.1:9";

// The success marker lets a single comparison cover both outcomes without reading error() from a
// result that holds a value.
std::string error_of(const auto& result) { return result ? std::string("(success)") : result.error().text; }

// A data folder of its own with the services the set-up is given.
struct StartHome {
    StartHome() {
        fs::create_directories(data_);
        services_.credentials = credentials_;
        services_.clock = std::make_shared<FakeClock>(kNow);
        services_.endpoint.origin = kOrigin;
    }

    // Spelled out by hand rather than taken from the code under test, so a changed folder layout
    // makes the tests fail.
    fs::path environment() const { return data_ / "cloud-v1" / "production"; }
    fs::path session_file() const { return environment() / "session-127.0.0.1:9.json"; }

    void store_device(std::string contents) {
        fs::create_directories(environment());
        write_file_text(environment() / "device.json", contents);
    }

    // device.json gets kDevice whatever the device argument says, so passing another id produces a
    // session that does not belong to this device. The file path stays that of kOrigin even when
    // the recorded origin differs.
    void store_session(std::int64_t expires_at, std::string device = kDevice,
                       std::optional<std::string> origin = kOrigin) {
        store_device(std::string("\"") + kDevice + "\"");
        write_file_text(session_file(), session_file_text(PersistedSession{kAccount, kSessionId, std::move(device),
                                                                           expires_at, std::move(origin)}));
    }

    // The entry name joins account and device, so the secret is found only for a session that
    // records this same pair.
    void store_secret() { credentials_->put(credential_entry_name(*check_account_id(kAccount), kDevice), "secret"); }

    // Declaration order matters: data_ is built from root_, so root_ has to come first. services_
    // gets the same store object as credentials_, which lets a test change the fake after the
    // services are filled in.
    TempDir root_;
    fs::path data_ = root_ / "data";
    std::shared_ptr<FakeCredentialStore> credentials_ = std::make_shared<FakeCredentialStore>();
    CloudSetupServices services_;
};

class CloudSetupTest : public ::testing::Test, protected StartHome {};

TEST_F(CloudSetupTest, FirstStartCreatesTheDeviceIdAndStartsSignedOutAtGenerationZero) {
    CloudContexts contexts = setup_cloud_contexts(data_, services_);
    ASSERT_TRUE(contexts.cloud) << contexts.cloud.error().text;
    ASSERT_TRUE(contexts.data);
    // Compares the shared pointers, so two equal but separate contexts would fail here.
    EXPECT_EQ(*contexts.cloud, *contexts.data) << "one context serves both";

    const CloudContext& context = **contexts.cloud;
    EXPECT_TRUE(parse_canonical_uuid(context.device_id()));
    EXPECT_EQ(read_file_text(environment() / "device.json"), "\"" + context.device_id() + "\"");
    // The context keeps the resolved path, so the expected value is resolved too; the temporary
    // folder may itself lie below a link.
    EXPECT_EQ(context.data_folder(), fs::canonical(data_));
    EXPECT_EQ(context.session_file(), fs::canonical(data_) / "cloud-v1" / "production" / "session-127.0.0.1:9.json");
    ASSERT_TRUE(context.http_client()->origin());
    EXPECT_EQ(context.http_client()->origin()->text(), "https://127.0.0.1:9");
    EXPECT_EQ(context.http_client()->settings().user_agent, std::optional<std::string>(kCloudUserAgent));
    EXPECT_EQ(read_session_snapshot(context), AuthStatus{});
    // Looking for a session must not create its file.
    EXPECT_FALSE(fs::exists(session_file()));
}

// Runs the whole set-up once per row. A row without a cloud_error expects one shared context; a
// row with one expects that error for cloud commands and a working fallback for data commands.
TEST(CloudSetup, StartStates) {
    const std::string quoted = std::string("\"") + kDevice + "\"";
    struct Case {
        const char* what;
        std::function<void(StartHome&)> arrange;
        std::string cloud_error;  // empty: the cloud context is built
        std::uint64_t generation = 0;
        bool signed_in = false;
        bool sign_in_unreadable = false;
    };
    // Fields left out of a row mean generation 0, signed out and readable, which is also what the
    // fallback context reports. The two size rows pad the quoted id with trailing blanks, which
    // JSON permits, so only the length separates them.
    const Case cases[] = {
        {"device.json of exactly the limit",
         [&](StartHome& t) { t.store_device(quoted + std::string(kCloudFileLimit - quoted.size(), ' ')); }, ""},
        {"device.json one byte over the limit",
         [&](StartHome& t) { t.store_device(quoted + std::string(kCloudFileLimit + 1 - quoted.size(), ' ')); },
         "cloud_storage_failed"},
        {"device id in upper case",
         [](StartHome& t) { t.store_device("\"0F8FAD5B-D9CB-469F-A165-70867728950E\""); },
         "cloud_invalid_identity"},
        {"data folder is a link",
         [](StartHome& t) {
             // The folder keeps its contents under another name, and only the link in its old
             // place makes the set-up refuse it.
             fs::rename(t.data_, t.root_ / "real");
             fs::create_directory_symlink(t.root_ / "real", t.data_);
         },
         "cloud_storage_failed"},
        {"live session with its credential",
         [](StartHome& t) {
             // One second of life left is the smallest value that still counts as live; the next
             // row sets the expiry to kNow itself and is signed out.
             t.store_session(kNow + 1);
             t.store_secret();
         },
         "", 1, true},
        {"session expiring this very second",
         [](StartHome& t) {
             t.store_session(kNow);
             t.store_secret();
         },
         ""},
        {"session without a credential entry", [](StartHome& t) { t.store_session(kNow + 100); }, ""},
        {"credential store fails to answer",
         [](StartHome& t) {
             // Session and secret are both in place and only the read fails. That has to show as
             // unreadable, unlike the row above, where a missing entry is a plain signed-out
             // start.
             t.store_session(kNow + 100);
             t.store_secret();
             t.credentials_->fail(FakeCredentialStore::Op::Read, -1);
         },
         "", 0, false, true},
        {"session of another origin, kept in this origin's file",
         [](StartHome& t) {
             // The file name belongs to port 9 but the contents record port 10, so the recorded
             // origin decides. The result is signed out, not unreadable.
             t.store_session(kNow + 100, kDevice, "https://127.0.0.1:10");
             t.store_secret();
         },
         ""},
        {"session that records no origin",
         [](StartHome& t) {
             t.store_session(kNow + 100, kDevice, std::nullopt);
             t.store_secret();
         },
         ""},
        {"no origin configured",
         [](StartHome& t) {
             // The session stays on disk under kOrigin's file name; without a configured origin it
             // is not restored, and the context is still built.
             t.store_session(kNow + 100);
             t.store_secret();
             t.services_.endpoint.origin.reset();
         },
         ""},
        {"session file of another device",
         [](StartHome& t) {
             t.store_session(kNow + 100, "0f8fad5b-d9cb-469f-a165-70867728950e");
             t.store_secret();
         },
         "", 0, false, true},
        {"session file that is not JSON",
         [&](StartHome& t) {
             // The device id is valid here, so the broken session file costs only the sign-in, not
             // the cloud context.
             t.store_device(quoted);
             write_file_text(t.session_file(), "{\"accountId\":");
         },
         "", 0, false, true},
        {"plain http origin", [](StartHome& t) { t.services_.endpoint.origin = "http://127.0.0.1:9"; },
         "cloud_network_unavailable"},
        {"origin with a path", [](StartHome& t) { t.services_.endpoint.origin = "https://127.0.0.1:9/api"; },
         "cloud_network_unavailable"},
        {"extra CA file without a certificate",
         [](StartHome& t) {
             // The origin remains valid, so the failure comes from building the client.
             write_file_text(t.root_ / "ca.pem", "not a certificate");
             t.services_.endpoint.extra_ca_file = t.root_ / "ca.pem";
         },
         "cloud_network_unavailable"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StartHome t;
        c.arrange(t);
        // Taken before the set-up runs, to tell a kept id from a new one afterwards. Rows that
        // store no device.json leave it empty, and the checks on it below are skipped.
        const std::string device_before = read_file_text(t.environment() / "device.json");

        CloudContexts contexts = setup_cloud_contexts(t.data_, t.services_);

        // Holds for every row: whatever happens to the cloud context, data commands get one.
        ASSERT_TRUE(contexts.data) << contexts.data.error().text;
        const CloudContext& data = **contexts.data;
        auto status = read_session_snapshot(data);
        ASSERT_TRUE(status);
        EXPECT_EQ(status->generation, c.generation);
        EXPECT_EQ(status->account_id.has_value(), c.signed_in);
        EXPECT_EQ(status->sign_in_unreadable, c.sign_in_unreadable);
        EXPECT_EQ(status->mode, WorkspaceMode::Local);
        // A restored session starts at 1, so a storage call without a
        // generation is stale; at 0 it is accepted.
        EXPECT_EQ(error_of(check_workspace_scope(data, std::nullopt)),
                  c.generation == 1 ? "cloud_stale_session" : "(success)");

        if (c.cloud_error.empty()) {
            ASSERT_TRUE(contexts.cloud) << contexts.cloud.error().text;
            EXPECT_EQ(*contexts.cloud, *contexts.data);
            if (!device_before.empty()) {
                // A search rather than an equality, because the stored text has quotes and perhaps
                // padding around the id.
                EXPECT_NE(device_before.find(data.device_id()), std::string::npos);
            }
            continue;
        }
        EXPECT_EQ(error_of(contexts.cloud), c.cloud_error);
        // Local work goes on in a context of its own that stores nothing.
        EXPECT_EQ(data.environment_folder(), t.data_ / "cloud-disabled");
        EXPECT_FALSE(fs::exists(t.data_ / "cloud-disabled"));
        EXPECT_TRUE(parse_canonical_uuid(data.device_id()));
        EXPECT_EQ(device_before.find(data.device_id()), std::string::npos) << "a fresh id, never the stored one";
        // A failed set-up must not repair or replace the file: the upper-case id, for example, has
        // to be there unchanged.
        if (!device_before.empty()) {
            EXPECT_EQ(read_file_text(t.environment() / "device.json"), device_before);
        }
    }
}

TEST_F(CloudSetupTest, FallbackContextHasAFreshUnstoredIdAndTheFallbackClient) {
    auto first = make_fallback_context(data_, services_);
    auto second = make_fallback_context(data_, services_);
    ASSERT_TRUE(first && second);
    // Two calls with the same services must not share an id, since nothing is stored that a second
    // call could read back.
    EXPECT_NE((*first)->device_id(), (*second)->device_id());
    const CloudClientSettings& settings = (*first)->http_client()->settings();
    EXPECT_EQ(settings.request_timeout, std::chrono::seconds(30));
    EXPECT_EQ(settings.connect_timeout, std::nullopt);
    EXPECT_EQ(settings.user_agent, std::nullopt);
    EXPECT_FALSE((*first)->http_client()->origin());
    EXPECT_EQ((*first)->session_file(), data_ / "cloud-disabled");
    // The session path asserted above is only a name; neither it nor device.json may appear on
    // disk.
    EXPECT_TRUE(fs::is_empty(data_)) << "nothing is created for it";
}

// Goes through a real TLS handshake, so it fails if the extra CA file is not passed from the
// endpoint setting to the client.
TEST_F(CloudSetupTest, ContextTalksToTheConfiguredOriginTrustingTheExtraCa) {
    testing::TestPki pki;
    testing::ScriptedHttpsPeer peer(pki.issue_leaf());
    peer.reply("/api/cloud/v1/me", testing::PeerReply::json("{\"ok\":true}"));
    services_.endpoint.origin = peer.origin();
    services_.endpoint.extra_ca_file = pki.ca_file();

    auto context = setup_cloud_context(data_, services_);
    ASSERT_TRUE(context) << context.error().text;
    // The path given is /me, while the peer answers at /api/cloud/v1/me: the request builder adds
    // the prefix.
    auto request = build_cloud_request((*context)->http_client(), "GET", "/me");
    ASSERT_TRUE(request);
    auto response = std::move(*request).send();
    ASSERT_TRUE(response) << response.error().text;
    auto answer = read_json_response(std::move(*response), kAuthResponseLimit);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->first, 200);
    // Exactly one request, so a silent retry would show up here.
    ASSERT_EQ(peer.requests().size(), 1u);
    EXPECT_EQ(peer.requests()[0].header("user-agent"), kCloudUserAgent);
}

}  // namespace
}  // namespace pw
