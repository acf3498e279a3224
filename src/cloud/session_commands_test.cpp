/*
 * Drives the session commands through a real dispatcher against scripted server replies and
 * compares whole JSON answers. SessionCommands joins a SignInFixture, which holds the cloud state,
 * clock and replies, to an app state whose clipboard starts out filled, so a case can see whether
 * a command emptied it. Many cases follow the generation number, which rises by one with each
 * sign-in or sign-out. Poisoned locks show which changes stand when a command ends in an error.
 */
#include "cloud/session_commands.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "cloud/testing/sign_in_fixture.h"
#include "commands/testing/dispatch_fixture.h"

namespace pw {
namespace {

using testing::credential_answer;
using testing::error_reply;
using testing::json_call;
using testing::json_reply;
using testing::kTestAccount;
using testing::kTestNow;
using testing::PeerReply;
using testing::SignInFixture;
using testing::token_of;

// The memory's contents belong to the clipboard module; only whether there
// is one matters to these commands.
std::shared_ptr<const ClipboardMemory> some_clipboard_memory() {
    // Only the address is used, as a non-null pointer that is never read through; the empty
    // deleter keeps shared_ptr from deleting a static.
    static int placeholder = 0;
    return std::shared_ptr<const ClipboardMemory>(reinterpret_cast<const ClipboardMemory*>(&placeholder),
                                                  [](const ClipboardMemory*) {});
}

// The order of the members matters: app is built from cloud's context, and dispatch from app.
struct SessionCommands {
    SignInFixture cloud;
    std::shared_ptr<AppState> app = testing::app_state_for(cloud.context);
    testing::DispatchFixture dispatch{app};

    SessionCommands() {
        add_session_commands(dispatch.dispatcher);
        auto slot = app->clipboard->lock("poisoned");
        (*slot)->memory = some_clipboard_memory();
    }

    BridgeReply call(const std::string& command, const std::string& body = "{}") {
        return dispatch.call(json_call(command, body));
    }

    // Uses the lock result unchecked, so it must not be called after poison_clipboard.
    bool clipboard_kept() {
        auto slot = app->clipboard->lock("poisoned");
        return (*slot)->memory != nullptr;
    }

    // The exception unwinds through the held lock, which marks it as poisoned; later attempts to
    // lock it then fail with the error text they were given.
    void poison_clipboard() {
        try {
            auto slot = app->clipboard->lock("poisoned");
            throw std::runtime_error("clipboard write failed half way");
        } catch (const std::runtime_error&) {
        }
    }
};

// Builds the exact reply text, so the order of the keys counts. The account and reason are pasted
// in as raw JSON: a string must bring its own quotes, and "null" stands bare. With a null account
// expires is ignored, so status_json("null", 0, 3) has a null expiresAt and generation 3.
std::string status_json(const std::string& account, std::int64_t expires, std::uint64_t generation,
                        const std::string& mode = "local", const std::string& reason = "null") {
    return R"({"accountId":)" + account + R"(,"expiresAt":)" + (account == "null" ? "null" : std::to_string(expires)) +
           R"(,"generation":)" + std::to_string(generation) + R"(,"mode":")" + mode +
           R"(","offline":false,"signInUnreadable":false,"signedOutReason":)" + reason + "}";
}

TEST(SessionCommands, CodeSignInAnswersTheChallengeThenTheStatus) {
    SessionCommands f;
    f.cloud.reply("/auth/native/otp/request",
                  PeerReply::json(R"({"challenge":")" + token_of('h') + R"(","expiresAt":1700000600,"extra":1})", 202));
    // The server's "extra" field must not reach the reply.
    EXPECT_EQ(f.call("cloud_auth_request", R"({"email":"a@b"})"),
              json_reply(R"({"challenge":")" + token_of('h') + R"(","expiresAt":1700000600})"));

    // The first sign-in takes the generation from 0 to 1.
    f.cloud.reply("/auth/native/otp/verify", PeerReply::json(credential_answer(kTestNow + 60)));
    EXPECT_EQ(f.call("cloud_auth_verify", R"({"challenge":")" + token_of('h') + R"(","token":"123456"})"),
              json_reply(status_json("\"" + std::string(kTestAccount) + "\"", kTestNow + 60, 1)));
    EXPECT_TRUE(f.clipboard_kept()) << "signing in leaves the local workspace open";
}

TEST(SessionCommands, PasswordSignInAndArgumentErrors) {
    SessionCommands f;
    f.cloud.reply("/auth/native/password/login", PeerReply::json(credential_answer(kTestNow + 60)));
    EXPECT_EQ(f.call("cloud_auth_password", R"({"email":"a@b","password":"秘密"})"),
              json_reply(status_json("\"" + std::string(kTestAccount) + "\"", kTestNow + 60, 1)));

    // The password is missing here, and the next call lacks its generation. Both must fail without
    // changing the session, which the unchanged generation 1 confirms.
    EXPECT_EQ(f.call("cloud_auth_password", R"({"email":"a@b"})").kind, BridgeReply::Kind::Error);
    EXPECT_EQ(f.call("cloud_auth_logout", "{}").kind, BridgeReply::Kind::Error) << "expectedGeneration is required";
    EXPECT_EQ(f.cloud.state().generation, 1u);
}

TEST(SessionCommands, LogoutClearsTheClipboardMemoryAndKeepsTheSignOutWhenItsLockIsPoisoned) {
    SessionCommands f;
    f.cloud.sign_in_directly(2);
    // Generation 1 is out of date against the current 2, so the sign-out is refused and the
    // clipboard keeps its contents.
    EXPECT_EQ(f.call("cloud_auth_logout", R"({"expectedGeneration":1})"), error_reply("cloud_stale_session"));
    EXPECT_TRUE(f.clipboard_kept());

    // With the matching generation the sign-out goes through and moves 2 to 3.
    EXPECT_EQ(f.call("cloud_auth_logout", R"({"expectedGeneration":2})"), json_reply(status_json("null", 0, 3)));
    EXPECT_FALSE(f.clipboard_kept());

    f.poison_clipboard();
    // Signing out while already signed out still moves the generation, from 3 to 4. The error
    // comes from clearing the clipboard afterwards and does not undo that.
    EXPECT_EQ(f.call("cloud_auth_logout", R"({"expectedGeneration":3})"), error_reply("cloud_state_failed"));
    EXPECT_EQ(f.cloud.state().generation, 4u) << "the sign-out stays done";
}

TEST(SessionCommands, StatusClearsTheClipboardMemoryOnlyWhenTheGenerationMoved) {
    SessionCommands f;
    f.cloud.sign_in_directly(2);
    // The server confirms the same account, so the generation stays at 2 and the clipboard is
    // kept.
    f.cloud.reply("/auth/native/me", PeerReply::json(R"({"accountId":")" + std::string(kTestAccount) + R"("})"));
    EXPECT_EQ(f.call("cloud_auth_status"),
              json_reply(status_json("\"" + std::string(kTestAccount) + "\"", kTestNow + 3600, 2)));
    EXPECT_TRUE(f.clipboard_kept());

    // A 401 ends the session: the generation moves to 3, and the server's session_device_limit
    // appears as the reason "device_limit".
    f.cloud.reply("/auth/native/me", PeerReply::json(R"({"code":"session_device_limit"})", 401));
    EXPECT_EQ(f.call("cloud_auth_status"), json_reply(status_json("null", 0, 3, "local", R"("device_limit")")));
    EXPECT_FALSE(f.clipboard_kept());
}

TEST(SessionCommands, AnExpiredSessionStaysInTheMetadataUntilAStatusCheck) {
    SessionCommands f;
    f.cloud.sign_in_directly(2);
    // The session expires 3600 seconds after kTestNow, so moving 7200 ahead puts it well past its
    // end.
    f.cloud.clock->advance_seconds(7200);
    const std::string still_there = status_json("\"" + std::string(kTestAccount) + "\"", kTestNow + 3600, 2);
    // Metadata reports the stored session as it is, with its past expiry and generation 2, and
    // signs nobody out.
    EXPECT_EQ(f.call("cloud_auth_metadata"), json_reply(still_there));

    f.poison_clipboard();
    // The status check does end the expired session, but the poisoned clipboard turns its reply
    // into an error; the metadata below shows that generation 3 was reached all the same.
    EXPECT_EQ(f.call("cloud_auth_status"), error_reply("cloud_state_failed"));
    EXPECT_EQ(f.call("cloud_auth_metadata"), json_reply(status_json("null", 0, 3))) << "the sign-out stays done";
}

TEST(SessionCommands, AnswerTheCloudSetUpFailure) {
    SignInFixture cloud;
    auto app = testing::app_state_for(cloud.context);
    // The failure takes the place of the context before the dispatcher is built on this app state.
    app->cloud_context = fail("cloud_storage_failed");
    testing::DispatchFixture dispatch(app);
    add_session_commands(dispatch.dispatcher);
    for (const char* command : {"cloud_auth_status", "cloud_auth_request", "cloud_auth_verify", "cloud_auth_password",
                                "cloud_auth_logout"}) {
        // One body carries the arguments of all five commands, so a missing argument cannot be the
        // error that comes back.
        const std::string body =
            R"({"email":"a@b","password":"p","challenge":"c","token":"123456","expectedGeneration":0})";
        EXPECT_EQ(dispatch.call(json_call(command, body)), error_reply("cloud_storage_failed")) << command;
    }
    // The set-up failure must stop each command before it contacts the server.
    EXPECT_EQ(cloud.requests(), 0u);
}

TEST(SessionCommands, MetadataNeverMakesTheMainLoopWaitForTheSessionLock) {
    testing::DispatchFixture f;
    add_session_commands(f.dispatcher);
    auto held = f.cloud.context->lock_session();  // a long task holds the lock
    ASSERT_TRUE(held);
    testing::ReplyLog log;
    // This thread holds the session lock itself, so a handler that waited for it here would never
    // return.
    f.dispatcher.handle(json_call("cloud_auth_metadata"), log.responder());  // returns at once
    EXPECT_EQ(log.count(), 0u);
    // The lock has to be released before the wait below, as the reply depends on it.
    held->release();
    auto reply = log.wait();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->kind, BridgeReply::Kind::JsonValue);
    EXPECT_NE(reply->payload.find(R"("generation":0)"), std::string::npos);
}

TEST(SessionCommands, MetadataAnswersTheCloudSetUpFailureOrThePoisonedLock) {
    auto app = testing::app_state_for(testing::ContextFixture().context);
    app->cloud_context = fail("cloud_invalid_identity");
    testing::DispatchFixture failed(app);
    add_session_commands(failed.dispatcher);
    EXPECT_EQ(failed.call(json_call("cloud_auth_metadata")), error_reply("cloud_invalid_identity"));

    testing::DispatchFixture poisoned;
    add_session_commands(poisoned.dispatcher);
    // Throwing while the session lock is held poisons it, in the same way as poison_clipboard does
    // for the clipboard.
    try {
        auto state = poisoned.cloud.context->lock_session();
        throw std::runtime_error("half-done sign-in");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(poisoned.call(json_call("cloud_auth_metadata")), error_reply("cloud_state_failed"));
}

}  // namespace
}  // namespace pw
