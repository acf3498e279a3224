// Every write and every sync of a save, an enable, an ack, an adopt and a
// resolve failed in turn, once and from then on: the answer is success or the
// storage failure, and the outbox reads back clean with the state before or
// the state after, never a mix and never success with the old state.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "cloud/outbox/testing/cloud_store_fixture.h"
#include "cloud/outbox/testing/sample_description.h"
#include "core/testing/fault_vfs.h"

namespace pw {
namespace {

using testing::CloudStoreFixture;
using testing::FaultKind;
using testing::FaultSpan;

// The canvas that each operation acts on. kOther sits beside it in the workspace, and in the adopt
// case it is the only project stored beforehand.
constexpr const char* kCanvas = "a1111111-1111-4111-8111-111111111111";
constexpr const char* kOther = "b2222222-2222-4222-8222-222222222222";

Json project(const std::string& id, const std::string& name) {
    Json p = testing::sample_description(id);
    p["name"] = name;
    return p;
}

// The first project becomes the active one.
Json workspace_of(const Json& first, const Json& second) {
    return Json{{"schemaVersion", 2}, {"activeProjectId", first["id"]}, {"projects", Json::array({first, second})}};
}

using Step = std::function<Json(CloudStoreFixture&)>;

// One step under test. arrange runs without faults and builds the starting state, then act runs
// with a fault armed. Both return the command's answer so that the test can check it.
struct Operation {
    const char* name;
    Step arrange;  // the state before
    Step act;
};

// Ack and block must name the queued mutation, so its id is read from the row. This needs a canvas
// that is enabled and still has a mutation pending.
std::string pending_of(CloudStoreFixture& f) { return f.get(kCanvas)["pending"]["mutationId"].get<std::string>(); }

const Operation kOperations[] = {
    {"save", [](CloudStoreFixture& f) {
         f.save(workspace_of(project(kCanvas, "one"), project(kOther, "two")));
         return f.enable(kCanvas);
     },
     [](CloudStoreFixture& f) { return f.save(workspace_of(project(kCanvas, "one, edited"), project(kOther, "2"))); }},
    {"enable", [](CloudStoreFixture& f) { return f.save(workspace_of(project(kCanvas, "one"), project(kOther, "two"))); },
     [](CloudStoreFixture& f) { return f.enable(kCanvas); }},
    {"ack", [](CloudStoreFixture& f) {
         // Enable queues a mutation for version 1 and the next save raises the row to version 2,
         // so the acknowledgement arrives while newer content is waiting.
         f.save(workspace_of(project(kCanvas, "one"), project(kOther, "two")));
         f.enable(kCanvas);
         return f.save(workspace_of(project(kCanvas, "one, edited"), project(kOther, "two")));
     },
     [](CloudStoreFixture& f) { return f.ack(kCanvas, pending_of(f), "rev-1"); }},
    {"adopt", [](CloudStoreFixture& f) {
         // kCanvas is absent here, so adopting it has to add a project as well as a row.
         const Json only = project(kOther, "two");
         return f.save(Json{{"schemaVersion", 2}, {"activeProjectId", kOther}, {"projects", Json::array({only})}});
     },
     [](CloudStoreFixture& f) { return f.adopt(kCanvas, project(kCanvas, "server"), "rev-1"); }},
    {"resolve", [](CloudStoreFixture& f) {
         // Resolve needs a canvas blocked by a conflict, and a block needs the mutation that
         // enable queues.
         f.save(workspace_of(project(kCanvas, "one"), project(kOther, "two")));
         f.enable(kCanvas);
         return f.block(kCanvas, pending_of(f), "conflict");
     },
     [](CloudStoreFixture& f) { return f.resolve(kCanvas, project(kCanvas, "server"), "rev-1"); }},
};

// What a reader sees: the stored copy and every row.
std::string observed(CloudStoreFixture& f) {
    // States are compared as text, across separate fixtures. The comparison therefore depends on
    // ids and times coming out the same in every fixture.
    return f.stored_workspace() + "\n" + f.answer("cloud_outbox_list").dump();
}

// Only an object with an error member is a failure, so the null that a save answers counts as
// success.
bool succeeded(const Json& answer) { return !(answer.is_object() && answer.contains("error")); }

OutboxOpenOptions fault_options() {
    OutboxOpenOptions options;
    options.vfs = testing::FaultVfs::kName;
    return options;
}

// For each operation and fault kind, a clean run records the state before and after and counts the
// calls made by act. Then act is repeated in a new fixture for each of those calls, failing the
// nth one.
TEST(CloudWorkspaceFaults, EveryFailedWriteOrSyncLeavesTheOldOrTheNewState) {
    auto& vfs = testing::FaultVfs::instance();
    const Json storage_failed = {{"error", testing::outbox_text(OutboxError::StorageFailed)}};
    for (const Operation& op : kOperations) {
        for (const FaultKind kind : {FaultKind::Write, FaultKind::Sync}) {
            std::string before, after;
            std::int64_t calls = 0;
            {
                CloudStoreFixture clean(testing::cloud_session(), fault_options());
                ASSERT_TRUE(succeeded(op.arrange(clean))) << op.name;
                before = observed(clean);
                // The counter already includes the calls made by arrange, so only the difference
                // belongs to act. A counter going from 40 to 47 would give seven positions to
                // fail, each tried with both spans.
                const std::int64_t start = testing::FaultVfs::instance().calls(kind);
                ASSERT_TRUE(succeeded(op.act(clean))) << op.name;
                calls = testing::FaultVfs::instance().calls(kind) - start;
                after = observed(clean);
            }
            // With no calls the loops below would test nothing, and with equal states they could
            // not tell old from new.
            ASSERT_GT(calls, 0) << op.name;
            ASSERT_NE(before, after) << op.name;
            for (const FaultSpan span : {FaultSpan::Once, FaultSpan::FromThenOn}) {
                for (std::int64_t nth = 1; nth <= calls; ++nth) {
                    const std::string where = std::string(op.name) + (kind == FaultKind::Write ? " write " : " sync ") +
                                              std::to_string(nth) + (span == FaultSpan::Once ? " once" : " on");
                    CloudStoreFixture f(testing::cloud_session(), fault_options());
                    ASSERT_TRUE(succeeded(op.arrange(f))) << where;
                    // Armed after arrange and disarmed straight after act, so neither the setup
                    // nor the later reads can hit the fault.
                    vfs.arm(kind, nth, span);
                    const Json answer = op.act(f);
                    vfs.disarm();
                    // Shows that the nth call was really reached; otherwise the run would pass
                    // without testing a failure.
                    EXPECT_TRUE(vfs.fired()) << where;
                    EXPECT_TRUE(succeeded(answer) || answer == storage_failed) << where << ": " << answer;
                    // Restarting first makes the comparison look at what was stored, not at what
                    // an open handle remembers.
                    f.restart();
                    const std::string now = observed(f);
                    // Success promises the new state. A failure may leave either one, because the
                    // fault can strike after the change has already taken hold.
                    if (succeeded(answer)) {
                        EXPECT_EQ(now, after) << where;
                    } else {
                        EXPECT_TRUE(now == before || now == after) << where << ":\n" << now;
                    }
                    // The state read back passes every check again.
                    EXPECT_TRUE(succeeded(f.load())) << where;
                }
            }
        }
    }
}

}  // namespace
}  // namespace pw
