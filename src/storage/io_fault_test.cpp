// Every write and every sync of a save, a checkpoint and a restore made to
// fail in turn, through a VFS under SQLite: the answer is success or the
// store's database message, never success with the old state, and the file
// opens afterwards with its integrity intact and one whole document in it.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "storage/canonical_json.h"
#include "storage/local_store.h"
#include "core/testing/fault_vfs.h"
#include "storage/testing/sample_workspace.h"
#include "storage/workspace_storage.h"
#include "support/temp_dir.h"

namespace pw {
namespace {

using testing::FaultKind;
using testing::FaultSpan;
using testing::FaultVfs;
using testing::sample_workspace;
using testing::TempDir;

// Members are destroyed in reverse order, so the store closes its connection before the directory
// it lives in goes away. The clock is declared before the store because options() hands it to the
// open.
struct Seeded {
    TempDir dir;
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>(1'700'000'000);
    std::unique_ptr<LocalStore> store;

    LocalStoreOptions options() const {
        LocalStoreOptions o;
        o.clock = clock;
        o.vfs = FaultVfs::kName;
        return o;
    }

    // A as snapshot 1, B current, and the snapshot interval passed.
    Seeded() {
        // The result is dropped on purpose: the VFS object has to exist before the open below
        // names it through options().
        FaultVfs::instance();
        store = std::move(open_local_store(dir.path(), options()).value());
        EXPECT_TRUE(save_local_workspace(*store, sample_workspace("A"), SnapshotRule::OncePerMinute));
        clock->advance_seconds(120);
        EXPECT_TRUE(save_local_workspace(*store, sample_workspace("B"), SnapshotRule::OncePerMinute));
        // The operation under test then runs 120 seconds after B was saved, so the once-a-minute
        // rule does not hold back its snapshot.
        clock->advance_seconds(120);
    }
};

// Turns a failed load and an empty store into plain text too, so that a comparison with canonical
// JSON fails with a readable reason instead of stopping the test.
std::string current_text(LocalStore& store) {
    auto load = load_local_workspace(store);
    if (!load) return "load failed: " + load.error().text;
    return load->workspace ? write_canonical_json(*load->workspace) : "none";
}

enum class Op { Save, Checkpoint, Restore };

Json changed_document() { return sample_workspace("C", 2000); }

// Gives the three operations one result type; the restore's document is dropped by the map. Id 1
// is the snapshot holding A, which is why result_of expects A for a restore.
Result<void> run(Op op, LocalStore& store) {
    switch (op) {
    case Op::Save: return save_local_workspace(store, changed_document(), SnapshotRule::OncePerMinute);
    case Op::Checkpoint: return checkpoint_local_workspace(store, changed_document());
    case Op::Restore: return restore_local_backup(store, 1).map([](const Json&) {});
    }
    return {};
}

// The current document after the operation succeeded.
Json result_of(Op op) { return op == Op::Restore ? sample_workspace("A") : changed_document(); }

class IoFaults : public ::testing::TestWithParam<std::tuple<Op, FaultKind>> {};

// A clean run first counts the calls of this kind that the operation makes. Each of them is then
// made to fail in a freshly seeded store, so no round inherits the damage of another.
TEST_P(IoFaults, EveryFailedCallAnswersTheTruthAndLeavesAWholeDatabase) {
    const auto [op, kind] = GetParam();
    FaultVfs& vfs = FaultVfs::instance();
    std::int64_t calls = 0;
    {
        Seeded clean;
        // Read after seeding, so the set-up's own calls are left out: 40 before and 47 after would
        // give rounds 1 to 7.
        const std::int64_t before = FaultVfs::instance().calls(kind);
        ASSERT_TRUE(run(op, *clean.store));
        calls = FaultVfs::instance().calls(kind) - before;
    }
    // With no calls counted the loops below would be empty and the test would pass without
    // injecting a fault.
    ASSERT_GT(calls, 0);
    const std::string old_text = write_canonical_json(sample_workspace("B"));
    const std::string new_text = write_canonical_json(result_of(op));

    for (FaultSpan span : {FaultSpan::Once, FaultSpan::FromThenOn}) {
        for (std::int64_t nth = 1; nth <= calls; ++nth) {
            const std::string where = "call " + std::to_string(nth) + (span == FaultSpan::Once ? " once" : " on");
            Seeded seeded;
            vfs.arm(kind, nth, span);
            auto answer = run(op, *seeded.store);
            // Disarmed before anything is checked, so the reads, the close and the reopening below
            // meet no injected fault.
            vfs.disarm();
            // A fault that never struck would make this round prove nothing.
            EXPECT_TRUE(vfs.fired()) << where;
            if (answer) {
                EXPECT_EQ(current_text(*seeded.store), new_text) << where;
            } else {
                EXPECT_TRUE(answer.error().text.starts_with(local_store_message::kDatabaseFailed))
                    << where << ": " << answer.error().text;
            }
            // Closing first makes the next open read what is on disk, not what this connection
            // still holds.
            seeded.store.reset();

            // Opening runs the quick check, so success here also shows that the file's structure
            // survived.
            auto reopened = open_local_store(seeded.dir.path(), seeded.options());
            ASSERT_TRUE(reopened) << where << ": " << reopened.error().text;
            const std::string stored = current_text(**reopened);
            if (answer) {
                EXPECT_EQ(stored, new_text) << where;
            } else {
                // After a reported failure both documents are acceptable, since the fault may
                // strike after the change has already reached the log. Anything else, "none"
                // included, is a loss.
                EXPECT_TRUE(stored == old_text || stored == new_text) << where << ": " << stored;
            }
            // Every snapshot left behind is a whole document.
            auto raw = Statement::prepare((*reopened)->db(), "SELECT count(*) FROM snapshots");
            ASSERT_TRUE(raw && raw->step());
            auto listed = list_local_backups(**reopened);
            ASSERT_TRUE(listed) << where;
            EXPECT_EQ(static_cast<std::int64_t>(listed->size()), raw->column_int(0)) << where;
        }
    }
}

// The enumerator's value indexes kOps, so the names must stay in the order of Op: Restore is 2 and
// yields "RestoreWrites" or "RestoreSyncs".
std::string case_name(const ::testing::TestParamInfo<std::tuple<Op, FaultKind>>& param) {
    static const char* const kOps[] = {"Save", "Checkpoint", "Restore"};
    return std::string(kOps[static_cast<int>(std::get<0>(param.param))]) +
           (std::get<1>(param.param) == FaultKind::Write ? "Writes" : "Syncs");
}

INSTANTIATE_TEST_SUITE_P(SaveCheckpointRestore, IoFaults,
                         ::testing::Combine(::testing::Values(Op::Save, Op::Checkpoint, Op::Restore),
                                            ::testing::Values(FaultKind::Write, FaultKind::Sync)),
                         case_name);

}  // namespace
}  // namespace pw
