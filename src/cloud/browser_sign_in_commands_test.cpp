/*
 * Runs the browser sign-in commands through a dispatcher, with a scripted service peer and a
 * loopback client as the browser. A start sends its callback address to the peer, so the test
 * reads port and path back from the recorded request and calls them as the browser would. The
 * finish runs in the background while the test thread plays the main loop, which lets it see
 * whether the window was shown before the answer. Further tests take a finish and a cancel with no
 * sign-in pending, and commands whose cloud set-up failed.
 */
#include "cloud/browser_sign_in_commands.h"

#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <thread>

#include "cloud/testing/loopback_browser.h"
#include "cloud/testing/sign_in_fixture.h"
#include "commands/testing/dispatch_fixture.h"

namespace pw {
namespace {

using namespace std::chrono_literals;
using testing::error_reply;
using testing::json_call;
using testing::json_reply;
using testing::kTestAccount;
using testing::kTestNow;
using testing::LoopbackBrowser;
using testing::PeerReply;

constexpr const char* kLoginId = "3f2c7a90-1b4e-4d6a-9c8f-5e7d6b4a3c21";

// The member order matters: app is made from the cloud's context and dispatch from app, and they
// are destroyed in reverse.
struct BrowserCommands {
    testing::SignInFixture cloud;
    std::shared_ptr<AppState> app = testing::app_state_for(cloud.context);
    testing::DispatchFixture dispatch{app};
    std::atomic<int> shown{0};

    BrowserCommands() {
        add_browser_sign_in_commands(dispatch.dispatcher, BrowserSignInServices{[this] { ++shown; }, "Plumweft"});
    }

    BridgeReply call(const std::string& command, const std::string& body = "{}") {
        return dispatch.call(json_call(command, body));
    }

    // The callback the start announced: port and path.
    std::pair<std::uint16_t, std::string> announced() {
        // Takes the first request on record, so the start has to be the first call that reaches
        // the peer.
        auto body = parse_json(cloud.peer().requests().front().body);
        std::smatch match;
        const std::string callback = body ? body->value("callback", "") : "";
        if (!std::regex_match(callback, match, std::regex(R"(http://127\.0\.0\.1:(\d+)(/callback/[0-9a-f]{64}))"))) {
            // A port of 0 tells the caller that no callback of the expected form was announced.
            return {0, ""};
        }
        return {static_cast<std::uint16_t>(std::stoi(match[1])), match[2]};
    }
};

TEST(BrowserSignInCommands, StartFinishAndTheWindowShownBeforeTheAnswer) {
    BrowserCommands f;
    f.cloud.reply("/auth/native/browser/start",
                  PeerReply::json("{\"id\":\"" + std::string(kLoginId) + "\",\"expiresAt\":1700000300}", 201));
    EXPECT_EQ(f.call("cloud_auth_browser_start", R"({"language":null})"),
              json_reply("{\"expiresAt\":1700000300,\"url\":\"" + f.cloud.peer().origin() + "/auth?desktop=" +
                         kLoginId + "\"}"));
    const auto [port, path] = f.announced();
    ASSERT_NE(port, 0);

    f.cloud.reply("/auth/native/browser/exchange", PeerReply::json(testing::credential_answer()));
    testing::ReplyLog log;
    f.dispatch.dispatcher.handle(json_call("cloud_auth_browser_finish"), log.responder());
    const std::string request = "GET " + path + "?code=" + std::string(64, 'a') + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                                std::to_string(port) + "\r\n\r\n";
    // The request blocks until it is answered, so it gets its own thread and this one stays free
    // to drain the main loop.
    std::thread browser([&] { EXPECT_EQ(LoopbackBrowser::status_line(LoopbackBrowser::request(port, request)),
                                        "HTTP/1.1 204 No Content"); });
    // The test is the main loop: it runs what the command posts until the
    // answer comes, and looks at the window the moment it does.
    int shown_at_answer = -1;
    for (int i = 0; i < 6000 && shown_at_answer < 0; ++i) {
        // Read before the drain: read after it, a show posted too late would already have run and
        // would hide a wrong order.
        if (log.count() > 0) shown_at_answer = f.shown.load();
        f.dispatch.main_loop.drain();
        std::this_thread::sleep_for(5ms);
    }
    browser.join();
    ASSERT_EQ(log.count(), 1u);
    EXPECT_EQ(*log.wait(),
              json_reply("{\"accountId\":\"" + std::string(kTestAccount) + "\",\"expiresAt\":" +
                         std::to_string(kTestNow + 3600) +
                         ",\"generation\":1,\"mode\":\"local\",\"offline\":false,\"signInUnreadable\":false,"
                         "\"signedOutReason\":null}"));
    // Once when the callback came, once more before the answer.
    EXPECT_EQ(shown_at_answer, 2);
}

TEST(BrowserSignInCommands, CancelAndFinishWithoutAStart) {
    BrowserCommands f;
    f.cloud.edit([](SessionState& s) { s.sign_in_busy = true; });
    EXPECT_EQ(f.call("cloud_auth_browser_finish"), error_reply("cloud_auth_request_required"));
    EXPECT_EQ(f.call("cloud_auth_browser_cancel"), json_reply("null"));
    EXPECT_FALSE(f.cloud.state().sign_in_busy);
    // The cancel raises the counter by one, so 1 means the refused finish before it had not moved
    // it.
    EXPECT_EQ(f.cloud.state().sign_in_attempt, 1u);
    EXPECT_EQ(f.shown.load(), 0);
}

TEST(BrowserSignInCommands, AnswerTheSetUpFailureWithoutACloudContext) {
    testing::DispatchFixture dispatch{testing::unavailable_app_state("cloud set-up failed")};
    add_browser_sign_in_commands(dispatch.dispatcher, {});
    for (const char* command : {"cloud_auth_browser_start", "cloud_auth_browser_finish", "cloud_auth_browser_cancel"}) {
        EXPECT_EQ(dispatch.call(json_call(command)), error_reply("cloud set-up failed")) << command;
    }
    // Only the kind is checked, which leaves open whether the wrongly typed argument or the failed
    // set-up is reported.
    EXPECT_EQ(dispatch.call(json_call("cloud_auth_browser_start", R"({"language":7})")).kind,
              BridgeReply::Kind::Error);
}

}  // namespace
}  // namespace pw
