/*
 * Checks the bridge's transport rules without a web view: the caller test, command names, the
 * mapping from replies to responses, and the responder's promise of one answer. The responder
 * tests collect deliveries in a local variable captured by reference and let every copy go out of
 * scope before counting, so that an extra answer from the destructor would be counted too.
 */
#include "host/ipc_protocol.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace pw {
namespace {

TEST(IpcProtocol, OnlyTheAppOriginsTopDocumentMayCall) {
    struct Case {
        const char* view_uri;
        std::optional<std::string_view> origin;
        bool allowed;
    };
    const Case cases[] = {
        {"app://localhost/index.html", "app://localhost", true},
        {"app://localhost/", "app://localhost", true},
        {"data:text/html,x", "null", false},               // a data: page
        {"app://localhost/", "null", false},               // a sandboxed or data: frame inside the app page
        {"app://localhost/", "http://127.0.0.1:8080", false},  // a frame of another origin
        {"app://localhost/", std::nullopt, false},         // no origin at all
        {"https://example.org/", "app://localhost", false},
        {"app://localhost.evil/", "app://localhost", false},
        {"", "app://localhost", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ipc_caller_allowed(c.view_uri, c.origin), c.allowed)
            << c.view_uri << " " << c.origin.value_or("(none)");
    }
}

TEST(IpcProtocol, CommandNames) {
    EXPECT_EQ(ipc_command_from_uri("ipc://localhost/save_workspace"), "save_workspace");
    // The query is dropped before the name is read, and the next case shows that percent escapes
    // are decoded.
    EXPECT_EQ(ipc_command_from_uri("ipc://localhost/window.hide?x=1"), "window.hide");
    EXPECT_EQ(ipc_command_from_uri("ipc://localhost/a%20b"), "a b");
    EXPECT_EQ(ipc_command_from_uri("ipc://localhost/"), std::nullopt);
    EXPECT_EQ(ipc_command_from_uri("ipc://localhost/a/b"), std::nullopt);
    EXPECT_EQ(ipc_command_from_uri("ipc://other/a"), std::nullopt);
    EXPECT_EQ(ipc_command_from_uri("app://localhost/a"), std::nullopt);
}

TEST(IpcProtocol, Responses) {
    auto json = ipc_response_for(json_reply("{\"a\":1}"));
    EXPECT_EQ(json.status, 200);
    EXPECT_EQ(json.content_type, "application/json");
    EXPECT_EQ(json.body, "{\"a\":1}");

    // The explicit length 2 matters: built from the literal alone, the string would end at its
    // leading zero byte and hold nothing.
    auto bytes = ipc_response_for({BridgeReply::Kind::Bytes, std::string("\0\xff", 2)});
    EXPECT_EQ(bytes.content_type, "application/octet-stream");
    EXPECT_EQ(bytes.body, std::string("\0\xff", 2));

    // The one error string, as JSON text, whatever it holds.
    auto error = ipc_response_for(error_reply("存储\"失败\"\n"));
    EXPECT_EQ(error.status, 400);
    EXPECT_EQ(error.body, "\"存储\\\"失败\\\"\\n\"");
}

TEST(IpcProtocol, ResponderAnswersExactlyOnce) {
    std::vector<BridgeReply> seen;
    {
        BridgeRespond respond = make_once_responder("x", [&](BridgeReply r) { seen.push_back(std::move(r)); });
        BridgeRespond copy = respond;
        // Both copies share one flag, so the answer through the copy is dropped just like the
        // second one through the original.
        respond(json_reply("1"));
        copy(json_reply("2"));
        respond(error_reply("3"));
    }
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].payload, "1");
}

TEST(IpcProtocol, DroppedResponderStillAnswers) {
    std::vector<BridgeReply> seen;
    {
        BridgeRespond respond = make_once_responder("load_workspace", [&](BridgeReply r) { seen.push_back(r); });
        BridgeRespond copy = respond;  // the last copy going away is what answers
    }
    // ASSERT stops the test here if nothing arrived; reading seen[0] would then be out of bounds.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].kind, BridgeReply::Kind::Error);
    EXPECT_EQ(seen[0].payload, "Command load_workspace was not answered");
}

TEST(IpcProtocol, RacingAnswersFromThreads) {
    // Atomic because the delivering thread may be any of the four.
    std::atomic<int> delivered{0};
    for (int round = 0; round < 50; ++round) {
        BridgeRespond respond = make_once_responder("x", [&](BridgeReply) { ++delivered; });
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) threads.emplace_back([respond] { respond(json_reply("null")); });
        // Joining inside the round ends all calls before the responder goes. Each round adds one
        // delivery, so 50 rounds give 50; two winners in any round would push the total above
        // that.
        for (auto& t : threads) t.join();
    }
    EXPECT_EQ(delivered.load(), 50);
}

}  // namespace
}  // namespace pw
