/*
 * Checks the guards of the cloud context by the error text they answer: the generation guard, its
 * task-side re-check, the session gate, the poisoned session lock and the status copy. Session
 * states are mostly built by state_with and put into a ContextFixture, which brings a fake clock
 * and a fake credential store. Tests of a change between two calls accept first, then alter the
 * state through edit, the clock, the stored credential or the session file, and ask again. Where
 * reuse of a kept credential matters, KeptFixture adds a real session file on disk, and the count
 * of store reads tells reuse from a new read.
 */
#include "cloud/cloud_context.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <stdexcept>
#include <thread>

#include "cloud/auth_metadata.h"
#include "cloud/testing/context_fixture.h"
#include "support/temp_dir.h"

namespace pw {
namespace {

using testing::ContextFixture;
using testing::kTestAccount;
using testing::kTestNow;
using Op = testing::FakeCredentialStore::Op;

// 43 characters of six bits hold 258 bits, two more than 32 bytes need. 'A' encodes zero, so those
// two spare bits are clear and the gate accepts the token.
const std::string kToken(43, 'A');

// Fields not passed here keep their defaults, so a built state starts with no kept credential, no
// open account store and no sign-out reason.
SessionState state_with(std::uint64_t generation, WorkspaceMode mode, std::optional<PersistedSession> session) {
    SessionState state;
    state.generation = generation;
    state.mode = mode;
    state.session = std::move(session);
    return state;
}

// The table pairs a state with the generation a caller sends. State 3 refuses both 2 and 4, so the
// comparison is for equality and not for "at least".
TEST(CheckWorkspaceScope, GenerationRuleTable) {
    const auto live = ContextFixture::session();
    const auto expired_now = ContextFixture::session(kTestNow);  // equal to now: expired
    // The expiry lies 60 seconds ahead, so this session passes the time check and the case can
    // fail on its account id alone.
    const auto bad_account = ContextFixture::session(kTestNow + 60, "account_NOT-A-UUID");
    struct Case {
        const char* what;
        SessionState state;
        // An absent value differs from 0: both pass at generation 0 in local mode, but at
        // generation 0 in cloud mode an absent value is refused.
        std::optional<std::uint64_t> expected;
        const char* error;  // nullptr: accepted
    } cases[] = {
        {"fresh start, no generation", state_with(0, WorkspaceMode::Local, std::nullopt), std::nullopt, nullptr},
        {"fresh start, generation 0", state_with(0, WorkspaceMode::Local, std::nullopt), 0, nullptr},
        {"after a switch, no generation", state_with(1, WorkspaceMode::Local, std::nullopt), std::nullopt,
         "cloud_stale_session"},
        {"restored session starts at 1", state_with(1, WorkspaceMode::Local, live), std::nullopt,
         "cloud_stale_session"},
        {"restored session, generation 1", state_with(1, WorkspaceMode::Local, live), 1, nullptr},
        {"stale generation", state_with(3, WorkspaceMode::Local, live), 2, "cloud_stale_session"},
        {"ahead of the state", state_with(3, WorkspaceMode::Local, live), 4, "cloud_stale_session"},
        {"cloud mode at generation 0 needs a value", state_with(0, WorkspaceMode::Cloud, live), std::nullopt,
         "cloud_stale_session"},
        {"cloud mode, live session", state_with(2, WorkspaceMode::Cloud, live), 2, nullptr},
        {"cloud mode, no session", state_with(2, WorkspaceMode::Cloud, std::nullopt), 2, "cloud_session_required"},
        {"cloud mode, expires this second", state_with(2, WorkspaceMode::Cloud, expired_now), 2,
         "cloud_session_required"},
        {"local mode ignores expiry", state_with(2, WorkspaceMode::Local, expired_now), 2, nullptr},
        {"cloud mode, malformed account", state_with(2, WorkspaceMode::Cloud, bad_account), 2,
         "cloud_invalid_identity"},
    };
    for (Case& c : cases) {
        ContextFixture fixture(c.state);
        auto scope = check_workspace_scope(*fixture.context, c.expected);
        if (c.error) {
            ASSERT_FALSE(scope) << c.what;
            EXPECT_EQ(scope.error().text, c.error) << c.what;
        } else {
            ASSERT_TRUE(scope) << c.what << ": " << scope.error().text;
        }
    }
}

// The same session gives two different store paths: the data folder itself in local mode and the
// account's folder below it in cloud mode. The scope carries the path so that a task need not work
// it out from a state that may have moved.
TEST(CheckWorkspaceScope, ScopeCarriesTheStorePathOfItsMode) {
    ContextFixture local(state_with(1, WorkspaceMode::Local, ContextFixture::session()));
    auto local_scope = check_workspace_scope(*local.context, 1);
    ASSERT_TRUE(local_scope);
    EXPECT_EQ(local_scope->store_path, "/data/plumweft");
    EXPECT_EQ(local_scope->account_id, kTestAccount);  // the account is carried in local mode too
    EXPECT_EQ(local_scope->mode, WorkspaceMode::Local);

    ContextFixture cloud(state_with(2, WorkspaceMode::Cloud, ContextFixture::session()));
    auto cloud_scope = check_workspace_scope(*cloud.context, 2);
    ASSERT_TRUE(cloud_scope);
    EXPECT_EQ(cloud_scope->store_path, std::string("/data/plumweft/cloud-v1/production/") + kTestAccount);
    EXPECT_EQ(cloud_scope->generation, 2u);
}

// The scope is taken at generation 5 and stays as it was while the state moves, for example to 6
// on a workspace switch. Sign-out also removes the session, yet answers "cloud_stale_session".
// "cloud_session_required" appears where generation, mode and account still match and the time has
// run out.
TEST(RecheckWorkspaceScope, AnyMoveBetweenAcceptanceAndTaskFailsBeforeTheWork) {
    struct Case {
        const char* what;
        // Takes the clock as well as the state, because expiry is reached by moving time and not
        // by editing the session.
        void (*move)(SessionState&, FakeClock&);
        const char* error;
    } cases[] = {
        {"nothing moved", [](SessionState&, FakeClock&) {}, nullptr},
        {"workspace switch", [](SessionState& s, FakeClock&) { s.generation++; }, "cloud_stale_session"},
        {"sign-out", [](SessionState& s, FakeClock&) { s.generation++, s.session.reset(), s.mode = WorkspaceMode::Local; },
         "cloud_stale_session"},
        {"mode flipped under the same generation", [](SessionState& s, FakeClock&) { s.mode = WorkspaceMode::Local; },
         "cloud_stale_session"},
        {"account replaced under the same generation",
         [](SessionState& s, FakeClock&) {
             // Another account id under an unchanged generation 5, so the generation check cannot
             // catch this case and the account comparison has to.
             s.session->account_id = "account_11111111-2222-4333-8444-555555555555";
         },
         "cloud_stale_session"},
        {"session expired meanwhile", [](SessionState&, FakeClock& c) { c.advance_seconds(3600); },
         "cloud_session_required"},
    };
    for (const Case& c : cases) {
        ContextFixture fixture(state_with(5, WorkspaceMode::Cloud, ContextFixture::session()));
        auto scope = check_workspace_scope(*fixture.context, 5);
        ASSERT_TRUE(scope);
        fixture.edit([&](SessionState& s) { c.move(s, *fixture.clock); });
        auto recheck = recheck_workspace_scope(*fixture.context, *scope);
        if (c.error) {
            ASSERT_FALSE(recheck) << c.what;
            EXPECT_EQ(recheck.error().text, c.error) << c.what;
        } else {
            EXPECT_TRUE(recheck) << c.what;
        }
    }
}

TEST(RecheckWorkspaceScope, HoldsTheSessionLockForTheWork) {
    ContextFixture fixture;
    // A call without a generation is accepted here because the default fixture state is at
    // generation 0 in local mode.
    auto scope = check_workspace_scope(*fixture.context, std::nullopt);
    ASSERT_TRUE(scope);
    auto held = recheck_workspace_scope(*fixture.context, *scope);
    ASSERT_TRUE(held);
    // Atomic because the second thread writes it while this one reads it.
    std::atomic<bool> got_in{false};
    std::thread other([&] {
        auto state = fixture.context->lock_session();
        got_in = true;
    });
    // Gives the other thread time to reach the lock. A thread that starts late leaves the flag
    // false as well, so a slow machine cannot make the next check fail.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(got_in.load());
    // Must come before the join: the other thread is waiting for this lock, and joining while
    // still holding it would never return.
    held->release();
    other.join();
    EXPECT_TRUE(got_in.load());
}

TEST(SessionLock, PoisonedLockFailsEveryReaderWithCloudStateFailed) {
    ContextFixture fixture;
    // The exception unwinds through a live guard, which is what poisons the lock. Generation 7 was
    // already written by then, so the state may be half-changed and must not be read.
    EXPECT_THROW(
        {
            auto state = fixture.context->lock_session();
            (*state)->generation = 7;
            throw std::runtime_error("half-changed");
        },
        std::runtime_error);
    // Asks with 7, the value the failed holder wrote. The generations would match, so the refusal
    // comes from the poisoned lock and not from a stale generation.
    EXPECT_EQ(check_workspace_scope(*fixture.context, 7).error().text, "cloud_state_failed");
    EXPECT_EQ(require_cloud_session(*fixture.context, 7).error().text, "cloud_state_failed");
    EXPECT_EQ(read_session_snapshot(*fixture.context).error().text, "cloud_state_failed");
}

// Unlike the generation guard, the gate accepts a session in local mode too. The refused cases
// change one condition at a time: the stale one, for instance, has a live session and a good
// token, so only state 2 against expected 1 can refuse it.
TEST(RequireCloudSession, GateTable) {
    struct Case {
        const char* what;
        SessionState state;
        std::uint64_t expected;
        // None leaves the store without an entry, which the gate answers like a missing session.
        // An entry that is present but malformed gets an error of its own: 44 characters are one
        // too many, and a final "B" has the right length but sets a spare bit.
        std::optional<std::string> secret;  // stored credential
        bool store_fails;
        const char* error;
    } cases[] = {
        {"local mode with a valid session", state_with(1, WorkspaceMode::Local, ContextFixture::session()), 1,
         kToken, false, nullptr},
        {"stale generation", state_with(2, WorkspaceMode::Cloud, ContextFixture::session()), 1, kToken, false,
         "cloud_stale_session"},
        {"no session", state_with(1, WorkspaceMode::Local, std::nullopt), 1, kToken, false, "cloud_session_required"},
        {"expires this second", state_with(1, WorkspaceMode::Local, ContextFixture::session(kTestNow)), 1, kToken,
         false, "cloud_session_required"},
        {"no credential entry", state_with(1, WorkspaceMode::Local, ContextFixture::session()), 1, std::nullopt,
         false, "cloud_session_required"},
        {"credential store fails", state_with(1, WorkspaceMode::Local, ContextFixture::session()), 1, kToken, true,
         "cloud_credential_unavailable"},
        {"credential not a token", state_with(1, WorkspaceMode::Local, ContextFixture::session()), 1,
         std::string(44, 'A'), false, "cloud_invalid_credential"},
        {"token with unused bits set", state_with(1, WorkspaceMode::Local, ContextFixture::session()), 1,
         std::string(42, 'A') + "B", false, "cloud_invalid_credential"},
    };
    for (Case& c : cases) {
        ContextFixture fixture(c.state);
        auto account = check_account_id(kTestAccount);
        // The entry is named after the account and the device together, so it has to be stored
        // under the same pair the gate looks up.
        if (c.secret) fixture.credentials->put(credential_entry_name(*account, testing::kTestDevice), *c.secret);
        if (c.store_fails) fixture.credentials->fail(Op::Read);
        auto snapshot = require_cloud_session(*fixture.context, c.expected);
        if (c.error) {
            ASSERT_FALSE(snapshot) << c.what;
            EXPECT_EQ(snapshot.error().text, c.error) << c.what;
        } else {
            ASSERT_TRUE(snapshot) << c.what << ": " << snapshot.error().text;
            EXPECT_EQ(snapshot->credential.view(), kToken);
            EXPECT_EQ(snapshot->checked_account.id(), kTestAccount);
            EXPECT_EQ(snapshot->generation, c.expected);
        }
    }
}

// A signed-in context whose session file is a real file, so the gate can keep
// the credential it read.
struct KeptFixture {
    // Declared before the context because the context is built from its path. Members are
    // destroyed in reverse order, so the folder outlives the context that points into it.
    testing::TempDir dir;
    ContextFixture f{state_with(1, WorkspaceMode::Cloud, ContextFixture::session()), dir.path().string()};
    CredentialEntryName entry = credential_entry_name(*check_account_id(kTestAccount), testing::kTestDevice);

    KeptFixture() {
        // The session file lies in a folder below the temporary one, which has to exist before the
        // first write.
        std::filesystem::create_directories(session_file().parent_path());
        replace_session_file("{}");
        f.credentials->put(entry, kToken);
    }
    std::filesystem::path session_file() const { return f.context->session_file(); }
    // As another instance writes it: a new file renamed over the old one.
    void replace_session_file(const std::string& text) const {
        // Placed beside the target so that the rename stays within one file system and replaces
        // the old file in one step.
        const auto temp = session_file().parent_path() / ".tmpkept";
        { std::ofstream(temp) << text; }
        // The new file exists beside the old one before the rename, so it has another inode. The
        // stamp therefore differs even when the text is "{}" both times and the size is equal.
        std::filesystem::rename(temp, session_file());
    }
    // Counts calls to the store. A gate that leaves the number unchanged was answered from the
    // kept credential.
    int reads() const { return f.credentials->calls(Op::Read); }
};

// Runs the gate three times per case: the first fills the kept credential, the second follows the
// move, and the third shows what the second left behind.
TEST(RequireCloudSession, KeepsTheCredentialOnlyWhileGenerationSessionAndFileStand) {
    // Ends in "A" so that the spare bits are clear and the gate accepts it as a token, distinct
    // from kToken.
    const std::string kOther = std::string(42, 'B') + "A";
    struct Case {
        const char* what;
        // A std::function and not a plain function pointer, because several of the moves capture
        // kOther.
        std::function<std::uint64_t(KeptFixture&)> move;  // answers the generation to ask with
        CredentialRead read;
        // A total over both gates: 1 means the second reused the kept credential, 2 means it went
        // back to the store.
        int reads;  // store reads after the first gate and the second
        // An empty text stands for kToken and "other" for kOther; with error set, it is the error
        // text itself.
        const char* credential;  // what the second gate answers, or its error
        bool error;
    } cases[] = {
        {"nothing moved", [](KeptFixture&) { return 1u; }, CredentialRead::Kept, 1, "", false},
        {"generation raised",
         [&](KeptFixture& k) {
             // The edit changes the number alone and leaves the kept credential in the state, so
             // the gate itself has to notice that it belongs to generation 1.
             k.f.edit([](SessionState& s) { s.generation = 2; });
             // The stored value changes too, so wrongly reusing the old credential would show in
             // the answer as well as in the read count.
             k.f.credentials->put(k.entry, kOther);
             return 2u;
         },
         CredentialRead::Kept, 2, "other", false},
        {"another session installed",
         [&](KeptFixture& k) {
             // The generation stays at 1 here, so the session id is what tells the kept credential
             // apart.
             k.f.edit([](SessionState& s) { s.session->session_id = "3c4d5e6f-7a8b-4c9d-8e0f-1a2b3c4d5e6f"; });
             k.f.credentials->put(k.entry, kOther);
             return 1u;
         },
         CredentialRead::Kept, 2, "other", false},
        {"another instance signed in again",
         [&](KeptFixture& k) {
             k.f.credentials->put(k.entry, kOther);
             // Nothing in memory changes in this case; the replaced file is the one sign that the
             // stored credential may be another.
             k.replace_session_file("{}");
             return 1u;
         },
         CredentialRead::Kept, 2, "other", false},
        {"another instance signed out",
         [](KeptFixture& k) {
             // The session in memory is still installed, so the refusal comes from reading the
             // store again and finding the entry gone.
             k.replace_session_file("null");
             (void)k.f.credentials->remove(k.entry);
             return 1u;
         },
         CredentialRead::Kept, 2, "cloud_session_required", true},
        {"session file gone", [](KeptFixture& k) { std::filesystem::remove(k.session_file()); return 1u; },
         CredentialRead::Kept, 2, "", false},
        {"fresh read asked for",
         [&](KeptFixture& k) {
             // Generation, session and file all stand, so an ordinary gate would still answer
             // kToken after one read. Asking for a fresh read is what brings up kOther.
             k.f.credentials->put(k.entry, kOther);
             return 1u;
         },
         CredentialRead::Fresh, 2, "other", false},
    };
    for (Case& c : cases) {
        KeptFixture k;
        auto first = require_cloud_session(*k.f.context, 1);
        ASSERT_TRUE(first) << c.what << ": " << first.error().text;
        const std::uint64_t generation = c.move(k);
        auto second = require_cloud_session(*k.f.context, generation, c.read);
        EXPECT_EQ(k.reads(), c.reads) << c.what;
        if (c.error) {
            ASSERT_FALSE(second) << c.what;
            EXPECT_EQ(second.error().text, c.credential) << c.what;
            continue;
        }
        ASSERT_TRUE(second) << c.what << ": " << second.error().text;
        const std::string expected = std::string(c.credential) == "other" ? kOther : kToken;
        EXPECT_EQ(second->credential.view(), expected) << c.what;
        // What the second gate read is what the next one reuses.
        auto third = require_cloud_session(*k.f.context, generation);
        ASSERT_TRUE(third) << c.what;
        EXPECT_EQ(third->credential.view(), expected) << c.what;
        // Without a session file there is no stamp to compare, so the credential is not kept and
        // the third gate reads again: 3 reads in that case. With the file in place the count stays
        // at the second gate's total, such as 2 after a raised generation.
        const bool keeps = std::filesystem::exists(k.session_file());
        EXPECT_EQ(k.reads(), c.reads + (keeps ? 0 : 1)) << c.what;
    }
}

// A failed fresh read must not leave the earlier credential behind, or later ordinary gates would
// go on using one the store no longer vouches for.
TEST(RequireCloudSession, AFailedReadDropsTheKeptCredential) {
    struct Case {
        const char* what;
        std::function<void(KeptFixture&)> spoil;
        const char* error;
    } cases[] = {
        {"store fails", [](KeptFixture& k) { k.f.credentials->fail(Op::Read); }, "cloud_credential_unavailable"},
        {"entry removed", [](KeptFixture& k) { (void)k.f.credentials->remove(k.entry); }, "cloud_session_required"},
        {"entry not a token", [](KeptFixture& k) { k.f.credentials->put(k.entry, std::string(44, 'A')); },
         "cloud_invalid_credential"},
    };
    for (Case& c : cases) {
        KeptFixture k;
        ASSERT_TRUE(require_cloud_session(*k.f.context, 1)) << c.what;
        // None of these changes touches the generation, the session or the file, so an ordinary
        // gate would still be answered from memory. That is why the next call asks for a fresh
        // read.
        c.spoil(k);
        auto fresh = require_cloud_session(*k.f.context, 1, CredentialRead::Fresh);
        ASSERT_FALSE(fresh) << c.what;
        EXPECT_EQ(fresh.error().text, c.error) << c.what;
        k.f.edit([&](SessionState& s) { EXPECT_EQ(s.kept_credential, nullptr) << c.what; });
        // Nothing of the old credential answers the next ordinary gate.
        k.f.credentials->put(k.entry, kToken);
        // With a good entry back in place and reads made to fail, a surviving kept credential
        // would let the next gate succeed. The store's error proves that the gate had to ask it.
        k.f.credentials->fail(Op::Read);
        auto next = require_cloud_session(*k.f.context, 1);
        ASSERT_FALSE(next) << c.what;
        EXPECT_EQ(next.error().text, "cloud_credential_unavailable") << c.what;
    }
}

TEST(RecheckCloudSession, SameGenerationSessionAndUnexpiredElseStale) {
    ContextFixture fixture(state_with(1, WorkspaceMode::Cloud, ContextFixture::session()));
    fixture.credentials->put(credential_entry_name(*check_account_id(kTestAccount), testing::kTestDevice), kToken);
    auto snapshot = require_cloud_session(*fixture.context, 1);
    ASSERT_TRUE(snapshot);
    EXPECT_TRUE(recheck_cloud_session(*fixture.context, *snapshot));

    // The generation is still 1 and the expiry is untouched, so the session id alone makes the
    // snapshot stale.
    fixture.edit([](SessionState& s) { s.session->session_id = "11111111-2222-4333-8444-555555555555"; });
    EXPECT_EQ(recheck_cloud_session(*fixture.context, *snapshot).error().text, "cloud_stale_session");
    // Installing an equal session makes the same snapshot pass again: the re-check compares values
    // and remembers no earlier refusal.
    fixture.edit([](SessionState& s) { s.session = ContextFixture::session(); });
    EXPECT_TRUE(recheck_cloud_session(*fixture.context, *snapshot));
    // Expiry answers "cloud_stale_session" here, while the session gate and the workspace re-check
    // answer "cloud_session_required" for it.
    fixture.clock->advance_seconds(3600);
    EXPECT_EQ(recheck_cloud_session(*fixture.context, *snapshot).error().text, "cloud_stale_session");
}

TEST(AuthMetadata, StatusFromMemoryWithoutComparingExpiry) {
    ContextFixture signed_out;
    auto json = cloud_auth_metadata(signed_out.context);
    ASSERT_TRUE(json);
    // Compared as exact text, so the order of the keys is fixed, and absent values must appear as
    // null and not be left out.
    EXPECT_EQ(to_json_text(*json),
              R"({"accountId":null,"expiresAt":null,"generation":0,"mode":"local","offline":false,)"
              R"("signInUnreadable":false,"signedOutReason":null})");

    // The session ran out 10 seconds before the clock's time, so a status that compared expiry
    // would lose the account checked below.
    SessionState state = state_with(4, WorkspaceMode::Cloud, ContextFixture::session(kTestNow - 10));
    state.signed_out_reason = "device_limit";
    state.sign_in_unreadable = true;
    ContextFixture expired(state);
    auto status = cloud_auth_metadata(expired.context);
    ASSERT_TRUE(status);
    EXPECT_EQ((*status)["accountId"], kTestAccount);  // still reported until a status check signs it out
    EXPECT_EQ((*status)["expiresAt"], kTestNow - 10);
    EXPECT_EQ((*status)["generation"], 4);
    EXPECT_EQ((*status)["mode"], "cloud");
    EXPECT_EQ((*status)["signInUnreadable"], true);
    EXPECT_EQ((*status)["signedOutReason"], "device_limit");

    // A failed context may be passed in place of a working one, and its error text comes back
    // unchanged.
    EXPECT_EQ(cloud_auth_metadata(fail("cloud_storage_failed")).error().text, "cloud_storage_failed");
}

}  // namespace
}  // namespace pw
