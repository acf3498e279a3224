// Every write and every sync of a mark-live failed in turn, once and from then
// on: the answer is success or the storage failure, and after a failure every
// table of the outbox holds the bytes it held before.

#include <gtest/gtest.h>

#include <string>

#include "cloud/outbox/testing/cloud_store_fixture.h"
#include "cloud/outbox/testing/sample_description.h"
#include "core/testing/fault_vfs.h"

namespace pw {
namespace live_binding_faults {

using testing::CloudStoreFixture;
using testing::FaultKind;
using testing::FaultSpan;

constexpr const char* kCanvas = "a1111111-1111-4111-8111-111111111111";
constexpr const char* kOther = "b2222222-2222-4222-8222-222222222222";

// The name of the first project is all that varies, so "one" and "live" give different workspace
// texts and a completed mark-live shows in cloud_workspace too.
Json workspace_named(const std::string& name) {
    Json first = testing::sample_description(kCanvas);
    first["name"] = name;
    return Json{{"schemaVersion", 2},
                {"activeProjectId", kCanvas},
                {"projects", Json::array({first, testing::sample_description(kOther)})}};
}

// Every row of every table, as SQLite quotes its values.
std::string table_bytes(const CloudStoreFixture& f) {
    auto db = sqlite_open(f.outbox_file(), {});
    // A failure comes back as marker text. Two identical markers cannot pass for a good run,
    // because the test also demands that before and after differ.
    if (!db) return "<no database>";
    std::string out;
    // quote() writes a NULL column as the word NULL; a bare NULL in the || chain would turn the
    // whole row into NULL. The ORDER BY fixes the row order, so equal contents give equal strings.
    for (const char* sql :
         {"SELECT quote(canvas_id)||quote(account_id)||quote(local_project_id)||quote(local_version)||"
          "quote(acknowledged_version)||quote(base_revision)||quote(latest_json)||quote(blocked_json)||"
          "quote(last_ack_json) FROM cloud_canvases ORDER BY canvas_id",
          "SELECT quote(canvas_id)||quote(mutation_id)||quote(mutation_json) FROM pending_mutations ORDER BY canvas_id",
          "SELECT quote(workspace_json) FROM cloud_workspace",
          "SELECT quote(canvas_id)||quote(base_revision) FROM live_bindings ORDER BY canvas_id",
          "SELECT quote(account_id)||quote(environment)||quote(state) FROM outbox_owner"}) {
        auto statement = Statement::prepare(db->get(), sql);
        if (!statement) return "<unreadable>";
        while (statement->step().value_or(false)) out.append(statement->column_text(0)).push_back('\n');
        // The mark after each table keeps a row from counting as one of the next table, and an
        // empty table still leaves its line.
        out.append("--\n");
    }
    return out;
}

// Both canvases pending, kOther already live once; answers kCanvas's mutation.
std::string arrange(CloudStoreFixture& f) {
    EXPECT_EQ(f.save(workspace_named("one")), nullptr);
    f.enable(kOther);
    // kOther is marked before kCanvas is enabled, so the measured call starts with one binding
    // beside one pending mutation. The mutation id is read from the record on the spot, because a
    // mark-live that names another one is refused.
    EXPECT_EQ(f.mark_live(workspace_named("one"), kOther, "rev-0", f.get(kOther)["pending"]["mutationId"]), nullptr);
    return f.enable(kCanvas)["pending"]["mutationId"].get<std::string>();
}

OutboxOpenOptions fault_options() {
    OutboxOpenOptions options;
    options.vfs = testing::FaultVfs::kName;
    return options;
}

TEST(LiveBindingsFaults, AFailedWriteOrSyncOfAMarkLiveLeavesTheOutboxByteForByte) {
    auto& vfs = testing::FaultVfs::instance();
    const Json storage_failed = {{"error", testing::outbox_text(OutboxError::StorageFailed)}};
    for (const FaultKind kind : {FaultKind::Write, FaultKind::Sync}) {
        std::string before, after;
        std::int64_t calls = 0;
        {
            CloudStoreFixture clean(testing::cloud_session(), fault_options());
            const std::string pending = arrange(clean);
            before = table_bytes(clean);
            // Counted after arrange, so calls covers the mark-live alone: a counter going from 40
            // to 45 gives 5, and the loops below then make 5 runs for each span.
            const std::int64_t start = vfs.calls(kind);
            ASSERT_EQ(clean.mark_live(workspace_named("live"), kCanvas, "on:1:rev-1", pending), nullptr);
            calls = vfs.calls(kind) - start;
            after = table_bytes(clean);
        }
        // With no calls counted the loops would not run at all, and the test would pass without a
        // check.
        ASSERT_GT(calls, 0);
        ASSERT_NE(before, after);
        for (const FaultSpan span : {FaultSpan::Once, FaultSpan::FromThenOn}) {
            for (std::int64_t nth = 1; nth <= calls; ++nth) {
                const std::string where = std::string(kind == FaultKind::Write ? "write " : "sync ") +
                                          std::to_string(nth) + (span == FaultSpan::Once ? " once" : " on");
                CloudStoreFixture f(testing::cloud_session(), fault_options());
                const std::string pending = arrange(f);
                // The comparisons below use bytes taken from another fixture, so each arrangement
                // must come out identical, mutation ids included.
                ASSERT_EQ(table_bytes(f), before) << where;
                vfs.arm(kind, nth, span);
                const Json answer = f.mark_live(workspace_named("live"), kCanvas, "on:1:rev-1", pending);
                // Disarmed before the restart and the read, which a fault lasting from then on
                // could otherwise hit as well.
                vfs.disarm();
                EXPECT_TRUE(vfs.fired()) << where;
                f.restart();
                const std::string now = table_bytes(f);
                // A fault can fire and the answer still be success; then the complete new state
                // must be there, not a part of it.
                if (answer.is_null()) {
                    EXPECT_EQ(now, after) << where;
                } else {
                    EXPECT_EQ(answer, storage_failed) << where;
                    EXPECT_EQ(now, before) << where;
                }
            }
        }
    }
}

}  // namespace live_binding_faults
}  // namespace pw
