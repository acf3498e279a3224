/*
 * Sends fabricated bridge calls to a real dispatcher and compares the replies. Each test builds
 * its own DispatchFixture, registers small handlers under command names and passes a request to
 * handle, directly or through call. The answer lands in a ReplyLog, whose wait returns the first
 * reply; tests that must rule out a second one also read the count. The handlers may run on pool
 * threads, so what they share with the test is atomic or handed over through a promise.
 */
#include "commands/dispatcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>

#include "commands/testing/dispatch_fixture.h"

namespace pw {
namespace {

using testing::DispatchFixture;
using testing::error_reply;
using testing::json_call;
using testing::json_reply;
using testing::ReplyLog;

TEST(Dispatcher, NamesOutsideTheTableOrWithoutAnOwnerAreNotFound) {
    DispatchFixture f;
    f.dispatcher.add_task("cloud_auth_metadata", [](TaskContext&) -> Result<CommandOutput> { return Json::object(); });
    // The match is exact: a capital letter or a trailing space misses the registered name.
    // save_workspace is a real command, refused here because this fixture has no handler for it.
    for (const char* name : {"nope", "Cloud_auth_metadata", "cloud_auth_metadata ", "", "save_workspace"}) {
        EXPECT_EQ(f.call(json_call(name)), error_reply(std::string("Command ") + name + " not found")) << name;
    }
    // The registered name still answers, so the refusals above come from the names.
    EXPECT_EQ(f.call(json_call("cloud_auth_metadata")).kind, BridgeReply::Kind::JsonValue);
}

TEST(Dispatcher, TaskThatThrowsAnswersItsCommandsFailureTextOnce) {
    // Storage commands append the exception's text to their prefix; the cloud command answers a
    // bare code and drops that text.
    struct Case {
        const char* command;
        const char* body;
        std::string answer;
    } cases[] = {
        {"list_backups", "{}", "后台存储任务失败：task panicked: database on fire"},
        {"cloud_auth_status", "{}", "cloud_task_failed"},
        {"save_workspace", R"({"workspace":{}})", "后台存储任务失败：task panicked: database on fire"},
    };
    for (const Case& c : cases) {
        DispatchFixture f;
        f.dispatcher.add_task(c.command, [](TaskContext&) -> Result<CommandOutput> {
            throw std::runtime_error("database on fire");
        });
        ReplyLog log;
        f.dispatcher.handle(json_call(c.command, c.body), log.responder());
        EXPECT_EQ(log.wait(), error_reply(c.answer)) << c.command;
        f.pool.shutdown();
        EXPECT_EQ(log.count(), 1u);
    }
}

TEST(Dispatcher, WorkspaceCommandsFailInCloudModeWithTheCloudCode) {
    SessionState cloud;
    // Equal to the request's expectedGeneration, so a stale generation cannot be what fails the
    // call.
    cloud.generation = 2;
    cloud.mode = WorkspaceMode::Cloud;
    cloud.session = testing::ContextFixture::session();
    DispatchFixture f(cloud);
    // Throws an int, which a catch of std::exception alone would not stop.
    f.dispatcher.add_task("checkpoint_workspace", [](TaskContext&) -> Result<CommandOutput> { throw 1; });
    EXPECT_EQ(f.call(json_call("checkpoint_workspace", R"({"workspace":{},"expectedGeneration":2})")),
              error_reply("cloud_task_failed"));
}

TEST(Dispatcher, CancelledTaskIsAnsweredOnceWithTheFailureText) {
    DispatchFixture f;
    std::atomic<bool> ran{false};
    f.dispatcher.add_task("list_backups", [&](TaskContext&) -> Result<CommandOutput> {
        ran = true;
        return Json(nullptr);
    });
    // Shut down before the call is sent, so the reply has to come from the cancellation path, not
    // from the handler.
    f.pool.shutdown();  // the runtime is going away: nothing more runs
    ReplyLog log;
    f.dispatcher.handle(json_call("list_backups"), log.responder());
    EXPECT_EQ(log.wait(), error_reply("后台存储任务失败：task was cancelled"));
    EXPECT_EQ(log.count(), 1u);
    EXPECT_FALSE(ran.load());
}

TEST(Dispatcher, AnswerForAWindowThatIsGoneIsStillGivenOnce) {
    // The host drops a reply whose window closed; the dispatcher hands it over
    // exactly once either way, also when a handler tries to answer twice.
    DispatchFixture f;
    std::atomic<int> delivered{0};
    f.dispatcher.add_task("list_backups", [](TaskContext&) -> Result<CommandOutput> { return Json::array(); });
    std::promise<void> answered;
    f.dispatcher.handle(json_call("list_backups", "{}", "collector"), [&](BridgeReply) {
        // Counted before set_value, which throws on a second use, so a second delivery would still
        // show in the count.
        ++delivered;
        answered.set_value();
    });
    answered.get_future().get();
    f.pool.shutdown();
    EXPECT_EQ(delivered.load(), 1);
}

TEST(Dispatcher, WorkAnswersJsonBytesOrItsOwnTextUnchanged) {
    DispatchFixture f;
    f.dispatcher.add_task("read_asset_bytes", [](TaskContext& task) -> Result<CommandOutput> {
        if (task.args.text("id") == "missing") return fail("素材不存在");
        // The length is explicit because the first byte is NUL; built from a plain C string, the
        // payload would be empty.
        return RawBytes{std::string("\0\x01", 2)};
    });
    f.dispatcher.add_task("fetch_web_page", [](TaskContext& task) -> Result<CommandOutput> {
        EXPECT_FALSE(task.scope);  // fetch_web_page takes no state
        return Json{{"url", task.args.text("url")}};
    });
    EXPECT_EQ(f.call(json_call("read_asset_bytes", R"({"id":"a.png"})")),
              (BridgeReply{BridgeReply::Kind::Bytes, std::string("\0\x01", 2)}));
    // A handler's own error passes through without the task-failure prefix.
    EXPECT_EQ(f.call(json_call("read_asset_bytes", R"({"id":"missing"})")), error_reply("素材不存在"));
    EXPECT_EQ(f.call(json_call("fetch_web_page", R"({"url":"https://x"})")), json_reply(R"({"url":"https://x"})"));
}

}  // namespace
}  // namespace pw
