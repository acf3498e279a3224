// What the scenario scripts of the workspace commands do not reach: the
// file-system seam of the recovery copy and the key order of the answers.

#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

#include "storage/canonical_json.h"
#include "storage/local_store.h"
#include "storage/testing/query.h"
#include "storage/testing/sample_workspace.h"
#include "storage/workspace_storage.h"
#include "support/temp_dir.h"

namespace pw {
namespace {

using testing::sample_workspace;
using testing::column_texts;
using testing::TempDir;

// Recovery copies and temporary files beside the database.
std::vector<std::string> copies_in(const std::filesystem::path& folder) {
    std::vector<std::string> out;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (!name.starts_with("brolt.sqlite3") && name != "assets") out.push_back(name);
    }
    return out;
}

TEST(RecoveryCopy, AFailedWriteOrFlushLeavesTheRowAndTheSnapshots) {
    const std::string damaged = "{\"schemaVersion\":2,\"projects\":[";
    const std::string snapshot = write_canonical_json(sample_workspace("kept"));
    struct Case {
        ReplaceStep step;
        const char* answer;
    } cases[] = {
        {ReplaceStep::Write, "无法保留损坏数据副本：write: No space left on device (os error 28)"},
        {ReplaceStep::Flush, "无法保留损坏数据副本：flush: Input/output error (os error 5)"},
        {ReplaceStep::SyncFolder, "无法保留损坏数据副本：flush folder: Input/output error (os error 5)"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        auto clock = std::make_shared<FakeClock>(1'700'000'000);
        LocalStoreOptions options;
        options.clock = clock;
        options.recovery_copy.fault = [&](ReplaceStep step) { return step == c.step ? (step == ReplaceStep::Write ? ENOSPC : EIO) : 0; };
        auto store = open_local_store(dir.path(), options);
        ASSERT_TRUE(store);
        sqlite3* db = (*store)->db();
        auto insert = Statement::prepare(db, "INSERT INTO snapshots(data,created_at) VALUES(?1,'t')");
        ASSERT_TRUE(insert && insert->bind(1, snapshot) && insert->step());
        insert = Statement::prepare(db, "INSERT INTO workspace VALUES(1,?1,'then')");
        ASSERT_TRUE(insert && insert->bind(1, damaged) && insert->step());

        auto load = load_local_workspace(**store);
        ASSERT_FALSE(load);
        EXPECT_EQ(load.error().text, c.answer);
        EXPECT_EQ(column_texts(db, "SELECT data || updated_at FROM workspace"), std::vector<std::string>{damaged + "then"});
        EXPECT_EQ(column_texts(db, "SELECT data FROM snapshots"), std::vector<std::string>{snapshot});
        if (c.step != ReplaceStep::SyncFolder) {
            EXPECT_EQ(copies_in(dir.path()), std::vector<std::string>{}) << "no half-written copy is left";
        }
    }
}

TEST(SaveLocalWorkspace, RefusesAStoredFormAbove32MiB) {
    TempDir dir;
    auto store = open_local_store(dir.path());
    ASSERT_TRUE(store);
    // Every note is within its own limit; only the whole is too large.
    auto refused = save_local_workspace(**store, sample_workspace("big", 33'600'000), SnapshotRule::Always);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text, "画布数据超过 32 MB，请拆分画布");
    EXPECT_EQ(column_texts((*store)->db(), "SELECT count(*) FROM workspace"), std::vector<std::string>{"0"});
}

// A save knows the row it wrote itself without reading it again; a row that
// another connection wrote since must still be read: compared, and kept as
// the snapshot when one is due.
TEST(SaveLocalWorkspace, ReadsTheRowAgainAfterAnotherConnectionWroteIt) {
    TempDir dir;
    auto clock = std::make_shared<FakeClock>(1'700'000'000);
    LocalStoreOptions options;
    options.clock = clock;
    auto store = open_local_store(dir.path(), options);
    ASSERT_TRUE(store);
    sqlite3* db = (*store)->db();
    const Json mine = sample_workspace("mine");
    const std::string theirs = write_canonical_json(sample_workspace("theirs"));
    ASSERT_TRUE(save_local_workspace(**store, mine, SnapshotRule::OncePerMinute));

    auto other = sqlite_open(dir / std::string(kDatabaseFileName), {});
    ASSERT_TRUE(other);
    auto update = Statement::prepare(other->get(), "UPDATE workspace SET data=?1 WHERE id=1");
    ASSERT_TRUE(update && update->bind(1, theirs) && update->step());

    clock->advance_seconds(61);
    ASSERT_TRUE(save_local_workspace(**store, mine, SnapshotRule::OncePerMinute));
    EXPECT_EQ(column_texts(db, "SELECT data FROM workspace"), std::vector<std::string>{write_canonical_json(mine)});
    EXPECT_EQ(column_texts(db, "SELECT data FROM snapshots"), std::vector<std::string>{theirs});

    // Its own writes since leave nothing to read: the same save is a no-op.
    ASSERT_TRUE(save_local_workspace(**store, mine, SnapshotRule::Always));
    EXPECT_EQ(column_texts(db, "SELECT count(*) FROM snapshots"), std::vector<std::string>{"1"});
}

TEST(AnswerText, KeepsTheRecordsKeyOrder) {
    WorkspaceLoad empty;
    empty.assets_dir = "/data/\"quoted\"/assets";
    EXPECT_EQ(write_workspace_load(empty),
              R"({"workspace":null,"assetsDir":"/data/\"quoted\"/assets","recovered":false,"backupAvailable":false})");
    WorkspaceLoad full{Json{{"b", 1}, {"a", 0.5}}, "/a", true, true};
    EXPECT_EQ(write_workspace_load(full),
              R"({"workspace":{"a":0.5,"b":1},"assetsDir":"/a","recovered":true,"backupAvailable":true})");

    EXPECT_EQ(write_backup_entries({}), "[]");
    EXPECT_EQ(write_backup_entries({{7, "2026-01-31T08:05:09.042Z", 2}, {3, "odd \"time\"", 1}}),
              R"([{"id":7,"createdAt":"2026-01-31T08:05:09.042Z","projectCount":2},)"
              R"({"id":3,"createdAt":"odd \"time\"","projectCount":1}])");
}

}  // namespace
}  // namespace pw
