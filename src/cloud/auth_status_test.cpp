/*
 * Exercises the status check and the sign-out against a scripted service and a fake credential
 * store, and compares what each call leaves behind in memory, in the session file, in the store
 * and on the wire. Cases script a reply for a path where one matters, run one call and then
 * inspect those places. The generation number links them: a signed-in fixture starts at 3, keeps 3
 * while its session survives and moves to 4 when the session is dropped. Calls that name an older
 * generation, or answers that arrive for one, are expected to fail as stale.
 */
#include "cloud/auth_status.h"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <string>
#include <vector>

#include "cloud/session_files.h"
#include "cloud/sign_in.h"
#include "cloud/testing/sign_in_fixture.h"

namespace pw {
namespace {

using testing::ContextFixture;
using testing::kTestAccount;
using testing::kTestNow;
using testing::kTestSession;
using testing::PeerReply;
using testing::SignInFixture;
using testing::token_of;
using Op = testing::FakeCredentialStore::Op;

// Replies are registered under these short paths, while the recorded request targets carry the
// prefix /api/cloud/v1 in front of them.
constexpr const char* kMe = "/auth/native/me";
constexpr const char* kLogout = "/auth/native/logout";
constexpr std::int64_t kDay = 86400;

// Joins the JSON by hand without escaping, so the account must not contain quotes or backslashes.
// The expiry goes in unquoted and is therefore a JSON integer.
std::string me_answer(std::int64_t expires_at, const std::string& account = kTestAccount) {
    return "{\"accountId\":\"" + account + "\",\"expiresAt\":" + std::to_string(expires_at) + "}";
}

// Expected file content comes from the same serializer as the product code, so tests can compare
// the whole text and notice a change in any field, not just in the expiry.
std::string stored_session_text(std::int64_t expires_at) {
    return session_file_text(ContextFixture::session(expires_at));
}

// Signed in at generation 3, session valid for another hour.
struct SignedIn : SignInFixture {
    // Without an origin the fixture uses its default; cases that need a dead network pass an
    // address where nothing listens.
    explicit SignedIn(std::optional<std::string> origin = std::nullopt) : SignInFixture({}, std::move(origin)) {
        sign_in_directly(3);
        // These values differ from what a sign-out leaves, so its effect can be seen: the mode
        // falls back to Local, the attempt goes from 9 to 10 and the pending challenge disappears.
        edit([](SessionState& s) {
            s.mode = WorkspaceMode::Cloud;
            s.sign_in_attempt = 9;
            s.pending_code_challenge = "pending";
        });
    }
};

// Checks one copy of the state, so all fields come from the same moment. A signed-out session file
// still exists and holds the text null; the name only labels failures in table-driven tests.
void expect_signed_out(SignInFixture& f, std::uint64_t generation, const char* name) {
    const SessionState state = f.state();
    EXPECT_EQ(state.session, std::nullopt) << name;
    EXPECT_EQ(state.generation, generation) << name;
    EXPECT_EQ(state.mode, WorkspaceMode::Local) << name;
    EXPECT_FALSE(state.sign_in_busy) << name;
    EXPECT_EQ(state.pending_code_challenge, std::nullopt) << name;
    EXPECT_EQ(f.session_file_text(), "null") << name;
}

TEST(AuthStatusCheck, WithoutASessionAnswersTheStateAndSendsNothing) {
    SignInFixture f;
    f.edit([](SessionState& s) {
        s.generation = 2;
        s.signed_out_reason = "remote";
    });
    auto check = run_cloud_auth_status_task(*f.context);
    ASSERT_TRUE(check) << check.error().text;
    // Only two fields are set on a default AuthStatus, so the comparison below also fails if the
    // task fills in anything else, such as an account.
    AuthStatus expected;
    expected.generation = 2;
    expected.signed_out_reason = "remote";
    EXPECT_EQ(check->status, expected);
    EXPECT_FALSE(check->generation_moved);
    EXPECT_EQ(f.requests(), 0u);
}

TEST(AuthStatusCheck, AsksTheServiceWithTheStoredCredential) {
    SignedIn f;
    // The answer repeats the expiry that is already stored, so this case involves no extension of
    // the session.
    f.reply(kMe, PeerReply::json(me_answer(kTestNow + 3600)));
    auto check = run_cloud_auth_status_task(*f.context);
    ASSERT_TRUE(check) << check.error().text;
    EXPECT_EQ(check->status.account_id, kTestAccount);
    EXPECT_EQ(check->status.mode, WorkspaceMode::Cloud);
    EXPECT_FALSE(check->status.offline);
    EXPECT_FALSE(check->generation_moved);
    const auto seen = f.last_request();
    EXPECT_EQ(seen.method, "GET");
    EXPECT_EQ(seen.target, "/api/cloud/v1/auth/native/me");
    // The fixture stores token_of('s') at sign-in, so this proves that the header was built from
    // the stored entry.
    EXPECT_EQ(seen.header("authorization"), "Bearer " + token_of('s'));
}

TEST(AuthStatusCheck, AnUnreachableOrOverloadedServiceKeepsTheSessionOffline) {
    // None of these replies says anything about the session itself, so it has to survive. The 500
    // case names a different account to show that the body of such a status is not held against
    // the session, and the 504 case is 10 bytes over the limit to show that the status counts
    // before the size.
    struct Case {
        const char* name;
        std::optional<PeerReply> reply;  // none: nothing listens
    } cases[] = {
        {"network down", std::nullopt},
        {"503 with an HTML page", PeerReply::json("<html>down</html>", 503)},
        {"500 with JSON", PeerReply::json(R"({"accountId":"someone else"})", 500)},
        {"429", PeerReply::json("", 429)},
        {"504 over the size limit", PeerReply::json(std::string(kAuthResponseLimit + 10, ' '), 504)},
    };
    for (Case& c : cases) {
        // A case without a reply gets an origin with no listener; the others keep the default
        // origin and script the answer instead.
        SignedIn f(c.reply ? std::nullopt : std::optional<std::string>("https://127.0.0.1:1"));
        // Moves the reply out of the table, which is why the cases and the loop variable are not
        // const.
        if (c.reply) f.reply(kMe, std::move(*c.reply));
        auto check = run_cloud_auth_status_task(*f.context);
        ASSERT_TRUE(check) << c.name << ": " << check.error().text;
        EXPECT_TRUE(check->status.offline) << c.name;
        EXPECT_EQ(check->status.account_id, kTestAccount) << c.name;
        EXPECT_EQ(check->status.generation, 3u) << c.name;
        EXPECT_FALSE(check->generation_moved) << c.name;
        EXPECT_EQ(f.state().session, ContextFixture::session()) << c.name;
        // Being offline must not touch the file either, otherwise a restart during an outage would
        // lose the sign-in.
        EXPECT_EQ(f.session_file_text(), stored_session_text(kTestNow + 3600)) << c.name;
    }
}

TEST(AuthStatusCheck, A401SignsOutWithTheServicesReason) {
    // Two codes set a reason of their own, even over an earlier one: session_signed_out_remotely
    // turns device_limit into remote. Any other body, including an empty one, broken JSON or an
    // array holding a known code, still signs out but leaves the earlier reason as it was.
    struct Case {
        std::string body;
        std::optional<std::string> reason_before;
        std::optional<std::string> reason_after;
    } cases[] = {
        {R"({"code":"session_device_limit"})", std::nullopt, "device_limit"},
        {R"({"code":"session_signed_out_remotely"})", "device_limit", "remote"},
        {R"({"code":"session_expired"})", "device_limit", "device_limit"},
        {R"({"code":"session_expired"})", std::nullopt, std::nullopt},
        {"", "remote", "remote"},
        {"not json", std::nullopt, std::nullopt},
        {R"(["session_device_limit"])", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SignedIn f;
        // Plants the earlier reason after sign-in, so the table can tell a kept reason from a
        // newly set one.
        f.edit([&](SessionState& s) { s.signed_out_reason = c.reason_before; });
        f.reply(kMe, PeerReply::json(c.body, 401));
        auto check = run_cloud_auth_status_task(*f.context);
        ASSERT_TRUE(check) << c.body << ": " << check.error().text;
        AuthStatus expected;
        // Signing out raises the generation by one, from 3 to 4, and every field not set here must
        // be back at its default.
        expected.generation = 4;
        expected.signed_out_reason = c.reason_after;
        EXPECT_EQ(check->status, expected) << c.body;
        EXPECT_TRUE(check->generation_moved) << c.body;
        expect_signed_out(f, 4, c.body.c_str());
        EXPECT_EQ(f.state().signed_out_reason, c.reason_after) << c.body;
        EXPECT_EQ(f.credentials->size(), 0u) << c.body;
        // The status question comes first and the logout second. The logout still carries the old
        // token although its store entry is gone by the end, so the token must be held in memory
        // until that request is made.
        const auto seen = f.peer().requests();
        ASSERT_EQ(seen.size(), 2u) << c.body;
        EXPECT_EQ(seen[1].target, "/api/cloud/v1/auth/native/logout") << c.body;
        EXPECT_EQ(seen[1].header("authorization"), "Bearer " + token_of('s')) << c.body;
    }
}

// After a 401 the session file holds only null, as the test before this one checks, so the reason
// has to survive outside that text.
TEST(AuthStatusCheck, TheServicesReasonIsStillKnownAtTheNextStart) {
    struct Case {
        std::string body;
        std::optional<std::string> kept;
    } cases[] = {
        {R"({"code":"session_signed_out_remotely"})", "remote"},
        {R"({"code":"session_device_limit"})", "device_limit"},
        {R"({"code":"session_expired"})", std::nullopt},
    };
    for (const Case& c : cases) {
        SignedIn f;
        f.reply(kMe, PeerReply::json(c.body, 401));
        ASSERT_TRUE(run_cloud_auth_status_task(*f.context)) << c.body;
        // Restoring takes the file path, the device, the clock and the store but not the live
        // context, so nothing can leak in from the state in memory.
        const RestoredSession next_start =
            restore_stored_session(f.session_file(), testing::kTestDevice, std::nullopt, *f.clock, *f.credentials);
        EXPECT_EQ(next_start.session, std::nullopt) << c.body;
        EXPECT_EQ(next_start.signed_out_reason, c.kept) << c.body;
    }
}

TEST(AuthStatusCheck, AGrantedExpiryMovesForwardOnlyWithinThirtyOneDays) {
    const std::int64_t stored = kTestNow + 3600;
    // A new expiry is taken if it is later than the stored one and at most kMaxSessionSeconds from
    // now, with the limit itself allowed. Ten days more lies 867600 seconds ahead and is taken;
    // forty days, 3456000 seconds ahead, is not. The fractional case would be in range as a whole
    // number, so it is turned down for its form alone. A refused expiry is not an error: the check
    // succeeds with the stored value.
    struct Case {
        const char* name;
        std::string answer;
        std::int64_t expiry_after;
    } cases[] = {
        {"ten days more", me_answer(stored + 10 * kDay), stored + 10 * kDay},
        {"exactly 31 days from now", me_answer(kTestNow + kMaxSessionSeconds), kTestNow + kMaxSessionSeconds},
        {"forty days ahead", me_answer(kTestNow + 40 * kDay), stored},
        {"earlier than stored", me_answer(stored - 60), stored},
        {"no expiry", "{\"accountId\":\"" + std::string(kTestAccount) + "\"}", stored},
        {"fractional expiry",
         "{\"accountId\":\"" + std::string(kTestAccount) + "\",\"expiresAt\":" + std::to_string(stored + kDay) + ".5}",
         stored},
    };
    for (const Case& c : cases) {
        SignedIn f;
        f.reply(kMe, PeerReply::json(c.answer));
        auto check = run_cloud_auth_status_task(*f.context);
        ASSERT_TRUE(check) << c.name << ": " << check.error().text;
        // The answer, the state in memory and the file must agree on the expiry; if they differed,
        // a restart would change how long the session lasts.
        EXPECT_EQ(check->status.expires_at, c.expiry_after) << c.name;
        EXPECT_EQ(f.state().session->expires_at, c.expiry_after) << c.name;
        EXPECT_EQ(f.session_file_text(), stored_session_text(c.expiry_after)) << c.name;
        EXPECT_EQ(check->status.generation, 3u) << c.name;
    }
}

TEST(AuthStatusCheck, AnExtensionThatCannotBeWrittenKeepsTheOldExpiry) {
    SignedIn f;
    // A directory in place of the session file makes the write fail without needing special
    // permissions.
    std::filesystem::remove(f.session_file());
    std::filesystem::create_directory(f.session_file());
    f.reply(kMe, PeerReply::json(me_answer(kTestNow + 10 * kDay)));
    auto check = run_cloud_auth_status_task(*f.context);
    // Failing to save a longer expiry does not fail the check. The old expiry stays in memory too,
    // so memory never promises more than what was last saved.
    ASSERT_TRUE(check) << check.error().text;
    EXPECT_EQ(check->status.expires_at, kTestNow + 3600);
    EXPECT_EQ(f.state().session->expires_at, kTestNow + 3600);
}

TEST(AuthStatusCheck, AnotherAccountOrAnUnexpectedAnswerLeavesTheSessionInPlace) {
    // These answers are neither a confirmation nor a 401. JSON with the wrong account or the wrong
    // status gives cloud_invalid_identity, even for a 201 or 403 naming the right account; text
    // that is not JSON, and a redirect, give cloud_invalid_response.
    struct Case {
        const char* name;
        PeerReply reply;
        const char* error;
    } cases[] = {
        {"other account", PeerReply::json(me_answer(kTestNow + kDay, "account_11111111-2222-4333-8444-555555555555")),
         "cloud_invalid_identity"},
        {"no account", PeerReply::json(R"({"expiresAt":1700086400})"), "cloud_invalid_identity"},
        {"403 with our account", PeerReply::json(me_answer(kTestNow + kDay), 403), "cloud_invalid_identity"},
        {"201", PeerReply::json(me_answer(kTestNow + kDay), 201), "cloud_invalid_identity"},
        {"200 not JSON", PeerReply::json("ok"), "cloud_invalid_response"},
        {"redirect", PeerReply::json(me_answer(kTestNow + kDay), 302).with_header("Location", "/elsewhere"),
         "cloud_invalid_response"},
    };
    for (Case& c : cases) {
        SignedIn f;
        f.reply(kMe, std::move(c.reply));
        auto check = run_cloud_auth_status_task(*f.context);
        ASSERT_FALSE(check) << c.name;
        EXPECT_EQ(check.error().text, c.error) << c.name;
        EXPECT_EQ(f.state().session, ContextFixture::session()) << c.name;
        EXPECT_EQ(f.state().generation, 3u) << c.name;
        // One request in total means that the redirect was not followed and that no logout was
        // sent for a session that stays.
        EXPECT_EQ(f.requests(), 1u) << c.name;
    }
}

TEST(AuthStatusCheck, AnExpiredSessionIsSignedOutWithoutAsking) {
    SignedIn f;
    f.clock->set_seconds(kTestNow + 3600);  // the expiry second itself counts as expired
    auto check = run_cloud_auth_status_task(*f.context);
    ASSERT_TRUE(check) << check.error().text;
    EXPECT_EQ(check->status.account_id, std::nullopt);
    EXPECT_TRUE(check->generation_moved);
    expect_signed_out(f, 4, "expired");
    // The only request is the logout, so the service was never asked about a session already known
    // to be over.
    ASSERT_EQ(f.requests(), 1u);
    EXPECT_EQ(f.last_request().target, "/api/cloud/v1/auth/native/logout");
}

TEST(AuthStatusCheck, CredentialProblemsOfTheStoredSession) {
    // A store that cannot be read drops the session from memory only.
    SignedIn unreadable;
    // Makes reads fail while the entry itself stays in the store, which differs from an entry that
    // is missing.
    unreadable.credentials->fail(Op::Read);
    auto check = run_cloud_auth_status_task(*unreadable.context);
    ASSERT_TRUE(check) << check.error().text;
    EXPECT_TRUE(check->status.sign_in_unreadable);
    EXPECT_EQ(check->status.account_id, std::nullopt);
    EXPECT_EQ(check->status.mode, WorkspaceMode::Local);
    EXPECT_EQ(check->status.generation, 4u);
    EXPECT_TRUE(check->generation_moved);
    // The attempt moves from 9 to 10 and the pending challenge goes, just as in a full sign-out,
    // although the file and the store entry are left alone.
    EXPECT_EQ(unreadable.state().sign_in_attempt, 10u);
    EXPECT_EQ(unreadable.state().pending_code_challenge, std::nullopt);
    EXPECT_EQ(unreadable.session_file_text(), stored_session_text(kTestNow + 3600)) << "files stay";
    EXPECT_EQ(unreadable.stored_credential(), token_of('s'));
    EXPECT_EQ(unreadable.requests(), 0u);

    // Here the store can be read but holds nothing usable. That is reported as an error, and the
    // generation stays at 3 instead of the session being dropped.
    struct Case {
        const char* name;
        std::optional<std::string> credential;
        const char* error;
    } cases[] = {
        {"no entry", std::nullopt, "cloud_session_required"},
        {"not a token", std::string("printable-but-short"), "cloud_invalid_credential"},
    };
    for (const Case& c : cases) {
        SignedIn f;
        auto account = check_account_id(kTestAccount);
        // The entry name is derived from both account and device, so it must be built from the
        // same two values as the fixture's sign-in for the change to hit the right entry.
        const auto entry = credential_entry_name(*account, testing::kTestDevice);
        if (c.credential) {
            f.credentials->put(entry, *c.credential);
        } else {
            (void)f.credentials->remove(entry);
        }
        auto failed = run_cloud_auth_status_task(*f.context);
        ASSERT_FALSE(failed) << c.name;
        EXPECT_EQ(failed.error().text, c.error) << c.name;
        EXPECT_EQ(f.state().generation, 3u) << c.name;
        EXPECT_EQ(f.requests(), 0u) << c.name;
    }
}

TEST(AuthStatusCheck, AsksTheStoreAgainRatherThanUsingTheKeptCredential) {
    // Another process (or the user) changed the entry without touching the
    // session file: ordinary commands may go on with the kept credential, the
    // status check must see the change.
    struct Case {
        const char* name;
        std::function<void(SignedIn&, const CredentialEntryName&)> change;
        const char* error;  // nullptr: answered by the service
    } cases[] = {
        {"entry removed", [](SignedIn& f, const CredentialEntryName& e) { (void)f.credentials->remove(e); },
         "cloud_session_required"},
        {"entry replaced", [](SignedIn& f, const CredentialEntryName& e) { f.credentials->put(e, token_of('n')); },
         nullptr},
        {"store unreadable", [](SignedIn& f, const CredentialEntryName&) { f.credentials->fail(Op::Read); }, nullptr},
    };
    for (const Case& c : cases) {
        SignedIn f;
        const auto entry = credential_entry_name(*check_account_id(kTestAccount), testing::kTestDevice);
        // An ordinary command runs first so that the credential is kept in memory; without this
        // the check would have to read the store anyway and the test would prove nothing.
        ASSERT_TRUE(require_cloud_session(*f.context, 3)) << c.name;
        c.change(f, entry);
        // Scripted for every case, even those that must fail before any request, so a request sent
        // by mistake would get a good answer and show up in the checks below.
        f.reply(kMe, PeerReply::json(me_answer(kTestNow + 3600)));
        auto check = run_cloud_auth_status_task(*f.context);
        if (c.error) {
            ASSERT_FALSE(check) << c.name;
            EXPECT_EQ(check.error().text, c.error) << c.name;
            EXPECT_EQ(f.requests(), 0u) << c.name;
            // The kept credential has to go even though the check failed, or later commands would
            // carry on with a token the store no longer has.
            EXPECT_EQ(f.state().kept_credential, nullptr) << c.name;
            continue;
        }
        ASSERT_TRUE(check) << c.name << ": " << check.error().text;
        // An unreadable store is not an error of the check: it succeeds and reports the problem
        // through a flag, so this case needs its own expectations.
        if (std::string(c.name) == "store unreadable") {
            EXPECT_TRUE(check->status.sign_in_unreadable) << c.name;
            EXPECT_EQ(f.state().kept_credential, nullptr) << c.name;
            continue;
        }
        EXPECT_EQ(f.last_request().header("authorization"), "Bearer " + token_of('n')) << c.name;
        // The check also replaces the kept credential, so the next ordinary command uses the new
        // token. Generation 3 is still accepted because replacing the entry is not a sign-out.
        auto next = require_cloud_session(*f.context, 3);
        ASSERT_TRUE(next) << c.name;
        EXPECT_EQ(next->credential.view(), token_of('n')) << c.name;
    }
}

TEST(AuthStatusCheck, ASignOutWhileTheServiceIsAskedMakesTheAnswerStale) {
    SignedIn f;
    // The delay keeps the status request open while the sign-out runs, and the expiry ten days
    // ahead would be written to the file if the late answer were accepted.
    f.reply(kMe, PeerReply::json(me_answer(kTestNow + 10 * kDay)).with_delay(std::chrono::milliseconds(600)));
    // With launch::async the check starts on its own thread at once; a deferred call would only
    // run at get(), after the sign-out. The future is declared after the fixture, so its
    // destructor waits for the thread before the fixture goes away.
    auto check = std::async(std::launch::async, [&] { return run_cloud_auth_status_task(*f.context); });
    // Waiting until the request has arrived guarantees that the check began under generation 3
    // before the sign-out raises it to 4.
    ASSERT_TRUE(f.wait_for_requests(1));
    ASSERT_TRUE(sign_out(*f.context, 3));
    auto late = check.get();
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error().text, "cloud_stale_session");
    EXPECT_EQ(f.session_file_text(), "null") << "the late answer wrote nothing";
}

TEST(SignOut, EndsTheSessionLocallyThenTellsTheService) {
    SignedIn f;
    // Sets fields that a sign-out has to treat differently: the reason survives, while the busy
    // and unreadable flags are cleared.
    f.edit([](SessionState& s) {
        s.signed_out_reason = "remote";
        s.sign_in_unreadable = true;
        s.sign_in_busy = true;
    });
    auto status = sign_out(*f.context, 3);
    ASSERT_TRUE(status) << status.error().text;
    AuthStatus expected;
    expected.generation = 4;
    expected.signed_out_reason = "remote";  // kept for the UI's message
    EXPECT_EQ(*status, expected);
    expect_signed_out(f, 4, "sign-out");
    EXPECT_EQ(f.state().sign_in_attempt, 10u);
    EXPECT_FALSE(f.state().sign_in_unreadable);
    EXPECT_EQ(f.credentials->size(), 0u);

    ASSERT_EQ(f.requests(), 1u);
    const auto seen = f.last_request();
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.target, "/api/cloud/v1/auth/native/logout");
    EXPECT_EQ(seen.header("authorization"), "Bearer " + token_of('s'));
    EXPECT_EQ(seen.body, "");

    EXPECT_EQ(check_workspace_scope(*f.context, 3).error().text, "cloud_stale_session")
        << "data commands of the old generation are refused";
    // The generation argument makes a repeated logout harmless: the second call names 3 while the
    // state is at 4, so it is refused and the number is not raised again.
    EXPECT_EQ(sign_out(*f.context, 3).error().text, "cloud_stale_session") << "a second logout of the same generation";
    EXPECT_EQ(f.state().generation, 4u);
}

TEST(SignOut, DropsTheKeptCredentialSoTheNextCommandIsSignedOut) {
    SignedIn f;
    ASSERT_TRUE(require_cloud_session(*f.context, 3));
    // Confirms that a credential really is being kept, so that finding none after the sign-out
    // means something.
    ASSERT_NE(f.state().kept_credential, nullptr);
    f.reply(kLogout, PeerReply::json("{}"));
    ASSERT_TRUE(sign_out(*f.context, 3));
    EXPECT_EQ(f.state().kept_credential, nullptr);
    // Even a command that knows the new generation finds no session.
    auto gate = require_cloud_session(*f.context, 4);
    ASSERT_FALSE(gate);
    EXPECT_EQ(gate.error().text, "cloud_session_required");
}

TEST(SignOut, WhileSignedOutStillWritesNullAndRaisesTheGeneration) {
    SignInFixture f;
    // Leftover text in the file must be overwritten although no session is in memory; otherwise
    // the next start would still find it.
    testing::write_file_text(f.session_file(), "{\"left\":\"over\"}");
    auto status = sign_out(*f.context, 0);
    ASSERT_TRUE(status) << status.error().text;
    EXPECT_EQ(status->generation, 1u);
    EXPECT_EQ(status->mode, WorkspaceMode::Local);
    expect_signed_out(f, 1, "signed out");
    // Without a session there is no token to present, so the service is not contacted.
    EXPECT_EQ(f.requests(), 0u);
}

TEST(SignOut, ASessionFileThatCannotBeWrittenLeavesEverythingAsItWas) {
    SignedIn f;
    std::filesystem::remove(f.session_file());
    std::filesystem::create_directory(f.session_file());
    // Writing null to the file is the one step whose failure stops a sign-out. The checks below
    // show that neither the state nor the store entry has changed and that nothing was sent, so
    // the user is still fully signed in and can try again.
    EXPECT_EQ(sign_out(*f.context, 3).error().text, "cloud_storage_failed");
    EXPECT_EQ(f.state().session, ContextFixture::session());
    EXPECT_EQ(f.state().generation, 3u);
    EXPECT_EQ(f.state().mode, WorkspaceMode::Cloud);
    EXPECT_EQ(f.stored_credential(), token_of('s'));
    EXPECT_EQ(f.requests(), 0u);
}

TEST(SignOut, CredentialStoreAndServiceFailuresDoNotStopIt) {
    // A failed deletion leaves 1 entry, but the token was read and the logout is sent. A failed
    // read leaves no token to send, so there are 0 requests, yet the entry is still deleted. In
    // the last case the failing Store operation plays no part, since a sign-out only reads and
    // deletes; the count is 0 because nothing listens.
    struct Case {
        const char* name;
        Op failing;
        bool network_down;
        std::size_t entries_after;
        std::size_t requests;
    } cases[] = {
        {"entry cannot be deleted", Op::Remove, false, 1, 1},
        {"entry cannot be read", Op::Read, false, 0, 0},
        {"service unreachable", Op::Store, true, 0, 0},
    };
    for (const Case& c : cases) {
        SignedIn f(c.network_down ? std::optional<std::string>("https://127.0.0.1:1") : std::nullopt);
        f.credentials->fail(c.failing);
        f.reply(kLogout, PeerReply::json("", 500));
        auto status = sign_out(*f.context, 3);
        ASSERT_TRUE(status) << c.name << ": " << status.error().text;
        expect_signed_out(f, 4, c.name);
        EXPECT_EQ(f.credentials->size(), c.entries_after) << c.name;
        EXPECT_EQ(f.requests(), c.requests) << c.name;
    }
}

TEST(SignOut, HoldsTheSessionLockWhileItTouchesTheCredentialStore) {
    SignedIn f;
    // The futures must outlive the hook call. One from std::async waits for its thread when
    // destroyed, and that thread needs the lock held by the hook's caller, so dropping it inside
    // the hook would deadlock.
    std::vector<std::future<bool>> probes;
    int calls_with_lock_held = 0;
    f.credentials->set_hook([&](Op) {
        probes.push_back(std::async(std::launch::async, [&] { return read_session_snapshot(*f.context).has_value(); }));
        // The probe needs the session lock to take its snapshot, so not finishing within 50 ms is
        // taken as a sign that sign_out is holding it.
        if (probes.back().wait_for(std::chrono::milliseconds(50)) == std::future_status::timeout) {
            ++calls_with_lock_held;
        }
    });
    ASSERT_TRUE(sign_out(*f.context, 3));
    // After sign_out returns, every probe must get through, which shows that the lock was
    // released.
    for (auto& probe : probes) EXPECT_TRUE(probe.get());
    EXPECT_EQ(calls_with_lock_held, 2) << "the read and the deletion";
}

}  // namespace
}  // namespace pw
