// The generation guard end to end through the dispatcher: arguments, the
// scope taken on acceptance, the task-side re-check and the locks.

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>

#include "commands/app_state.h"
#include "commands/dispatcher.h"
#include "commands/testing/dispatch_fixture.h"

namespace pw {
namespace {

using testing::ContextFixture;
using testing::DispatchFixture;
using testing::error_reply;
using testing::json_call;
using testing::json_reply;

// A stand-in for a storage command's work: the real re-check and lock order,
// and a count of what reached the store.
struct StoreProbe {
    // Atomic because the handler runs on the pool while the test reads the count from its own
    // thread.
    std::atomic<int> writes{0};

    // The returned handler keeps a pointer to this probe, so the probe must live until the last
    // call using it has been answered.
    TaskHandler handler() {
        return [this](TaskContext& task) -> Result<CommandOutput> {
            // Register this only under commands that take the workspace scope, since the optional
            // is dereferenced unchecked. A failed re-check returns from here, before the count; on
            // success `work` holds the locks until the handler ends.
            auto work = TRY(begin_local_store_task(task.app, *task.scope));
            ++writes;
            return Json(nullptr);
        };
    }
};

// What start-up looks like with a saved sign-in: the generation is already 1, so a save that names
// none is stale. The mode keeps its default.
SessionState restored_session() {
    SessionState state;
    state.generation = 1;
    state.session = ContextFixture::session();
    return state;
}

// At generation 0 a missing or null expectedGeneration is accepted; at 1 the same body is stale
// and the caller must name 1. A number sent as text is an argument error and is not converted.
TEST(GenerationGuard, SaveWithoutGenerationOnlyBeforeTheFirstChange) {
    struct Case {
        const char* what;
        SessionState state;
        const char* body;
        BridgeReply answer;
    } cases[] = {
        {"fresh start", {}, R"({"workspace":{}})", json_reply("null")},
        {"fresh start, null", {}, R"({"workspace":{},"expectedGeneration":null})", json_reply("null")},
        {"restored session starts at 1", restored_session(), R"({"workspace":{}})",
         error_reply("cloud_stale_session")},
        {"restored session with 1", restored_session(), R"({"workspace":{},"expectedGeneration":1})",
         json_reply("null")},
        {"text generation", {}, R"({"workspace":{},"expectedGeneration":"0"})",
         error_reply("invalid args `expectedGeneration` for command `save_workspace`: invalid type: string "
                     "\"0\", expected u64")},
    };
    for (Case& c : cases) {
        DispatchFixture f(c.state);
        StoreProbe probe;
        f.dispatcher.add_task("save_workspace", probe.handler());
        EXPECT_EQ(f.call(json_call("save_workspace", c.body)), c.answer) << c.what;
    }

    DispatchFixture f;
    StoreProbe probe;
    f.dispatcher.add_task("save_workspace", probe.handler());
    // The same fixture moves from 0 to 1 while running, so the body that was accepted on a fresh
    // start is now refused before the store is touched.
    f.cloud.edit([](SessionState& s) { s.generation = 1; });  // the first workspace switch
    EXPECT_EQ(f.call(json_call("save_workspace", R"({"workspace":{}})")), error_reply("cloud_stale_session"));
    EXPECT_EQ(probe.writes.load(), 0);
}

// Walks one fixture through the refusals in turn: no generation given, an expired session, an old
// generation. Only the last call, with generation 3 and a live session, reaches the count.
TEST(GenerationGuard, ScopedCloudCommandsNeedTheGenerationAndALiveSession) {
    DispatchFixture f;
    std::atomic<int> ran{0};
    f.dispatcher.add_task("cloud_outbox_list", [&](TaskContext& task) -> Result<CommandOutput> {
        // Kept in a local so that what the re-check returns lives until the handler ends; a
        // failure returns here and leaves `ran` alone.
        auto held = TRY(recheck_workspace_scope(*task.scope->context, task.scope->scope));
        ++ran;
        return Json::array();
    });
    EXPECT_EQ(f.call(json_call("cloud_outbox_list")),
              error_reply("invalid args `expectedGeneration` for command `cloud_outbox_list`: command "
                          "cloud_outbox_list missing required key expectedGeneration"));
    f.cloud.edit([](SessionState& s) {
        s.generation = 3;
        s.mode = WorkspaceMode::Cloud;
        // An expiry equal to the current time already counts as expired. The generation sent next
        // matches, so the answer is about the session and not about staleness.
        s.session = ContextFixture::session(testing::kTestNow);  // expires this very second
    });
    EXPECT_EQ(f.call(json_call("cloud_outbox_list", R"({"expectedGeneration":3})")),
              error_reply("cloud_session_required"));
    // With the session live again, generation 2 against the current 3 is the only thing wrong with
    // the next call.
    f.cloud.edit([](SessionState& s) { s.session = ContextFixture::session(); });
    EXPECT_EQ(f.call(json_call("cloud_outbox_list", R"({"expectedGeneration":2})")),
              error_reply("cloud_stale_session"));
    EXPECT_EQ(f.call(json_call("cloud_outbox_list", R"({"expectedGeneration":3})")), json_reply("[]"));
    EXPECT_EQ(ran.load(), 1);
}

// Two promises fix the order: the handler signals that its scope is taken, the test changes the
// generation, and only then does the handler go on to the re-check.
TEST(GenerationGuard, TaskAcceptedAtGRunningAfterGPlusOneTouchesNothing) {
    DispatchFixture f;
    StoreProbe probe;
    std::promise<void> accepted;
    std::promise<void> moved;
    auto work = probe.handler();
    f.dispatcher.add_task("save_workspace", [&](TaskContext& task) -> Result<CommandOutput> {
        accepted.set_value();            // the scope was taken at generation 0
        moved.get_future().wait();       // ...and the task runs only after a switch
        return work(task);
    });
    testing::ReplyLog log;
    f.dispatcher.handle(json_call("save_workspace", R"({"workspace":{}})"), log.responder());
    // Without this wait the change could come before the scope is taken. The call would then be
    // refused on acceptance, with the same text, and the re-check would go untested.
    accepted.get_future().wait();
    f.cloud.edit([](SessionState& s) { s.generation = 1; });
    moved.set_value();
    EXPECT_EQ(log.wait(), error_reply("cloud_stale_session"));
    EXPECT_EQ(probe.writes.load(), 0);
}

// Calls the capture and the re-check directly, without the dispatcher. The scope is taken at
// generation 1 and sign-out moves the state to 2, so the scope no longer matches although the mode
// did not change.
TEST(GenerationGuard, SignOutBetweenAcceptanceAndTaskIsStaleEvenInLocalMode) {
    DispatchFixture f(restored_session());
    auto scope = capture_workspace_scope(*f.app, 1);
    ASSERT_TRUE(scope);
    f.cloud.edit([](SessionState& s) {
        s.generation++;
        s.session.reset();
    });
    EXPECT_EQ(begin_local_store_task(*f.app, *scope).error().text, "cloud_stale_session");
}

TEST(GenerationGuard, ThrowWithBothLocksPoisonsBothAndTheSessionLockAnswersFirst) {
    DispatchFixture f;
    StoreProbe probe;
    f.dispatcher.add_task("list_backups", [](TaskContext& task) -> Result<CommandOutput> {
        // `work` is never read; it is there to hold both locks while the exception unwinds, which
        // is what poisons them.
        auto work = TRY(begin_local_store_task(task.app, *task.scope));
        throw std::runtime_error("write failed half-way");
    });
    f.dispatcher.add_task("save_workspace", probe.handler());
    EXPECT_EQ(f.call(json_call("list_backups")), error_reply("后台存储任务失败：task panicked: write failed half-way"));
    // Locking now yields an error instead of a guard, so the test reads the code from the result.
    auto session = f.cloud.context->lock_session();
    ASSERT_FALSE(session);
    EXPECT_EQ(session.error().text, "cloud_state_failed");
    EXPECT_TRUE(f.app->store->is_poisoned());
    // Asked twice because a refused attempt must not clear the poison. Both locks are poisoned, so
    // getting the session's code rather than the store's text shows which lock is tried first.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(f.call(json_call("save_workspace", R"({"workspace":{}})")), error_reply("cloud_state_failed"));
    }
    EXPECT_EQ(probe.writes.load(), 0);
}

TEST(GenerationGuard, StoreLockPoisonedAloneAndStoreUnavailable) {
    DispatchFixture f;
    StoreProbe probe;
    f.dispatcher.add_task("save_workspace", probe.handler());
    try {
        // The guard is destroyed by the exception, which poisons the store lock alone. The session
        // lock stays usable, so the next save gets past it and answers with the store's text.
        auto store = f.app->store->lock(kStoreTaskInterrupted);
        throw std::runtime_error("store only");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(f.call(json_call("save_workspace", R"({"workspace":{}})")), error_reply("存储任务异常中断，请重启苇匣"));

    const std::string text = "无法打开本地数据库";
    // This constructor uses the given state as it is: the fixture's own cloud context is not
    // connected to it, and the start-up text fills every slot that start-up could not provide.
    DispatchFixture unavailable(testing::unavailable_app_state(text));
    StoreProbe none;
    unavailable.dispatcher.add_task("save_workspace", none.handler());
    // The handler would answer null, so the error text expected below must come from before it
    // runs.
    unavailable.dispatcher.add_task("cloud_auth_status",
                                    [](TaskContext&) -> Result<CommandOutput> { return Json(nullptr); });
    EXPECT_EQ(unavailable.call(json_call("save_workspace", R"({"workspace":{}})")), error_reply(text));
    EXPECT_EQ(unavailable.call(json_call("cloud_auth_status")), error_reply(text));
    EXPECT_EQ(probe.writes.load() + none.writes.load(), 0);
}

}  // namespace
}  // namespace pw
