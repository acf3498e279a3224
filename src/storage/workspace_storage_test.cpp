// What the scenario scripts of the workspace commands do not reach: the
// file-system seam of the recovery copy and the key order of the answers.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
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

// A valid document with the given number of canvases.
std::string canvases_text(std::size_t count) {
    Json document = sample_workspace("c0");
    for (std::size_t i = 1; i < count; ++i) {
        Json project = sample_workspace("c" + std::to_string(i)).at("projects").at(0);
        document["projects"].push_back(std::move(project));
    }
    return write_canonical_json(document);
}

TEST(ListLocalBackups, ARepeatedListingAnswersForTheSnapshotsAsTheyAreNow) {
    // Each listing after the first answers from what it remembers of texts
    // it has checked; a snapshot changed behind its back must still get the
    // answer of its present text.
    TempDir dir;
    auto opened = open_local_store(dir.path());
    ASSERT_TRUE(opened);
    LocalStore& store = **opened;
    auto set_snapshots = [&](const std::vector<std::string>& texts) {
        ASSERT_TRUE(sqlite_exec(store.db(), "DELETE FROM snapshots"));
        std::int64_t id = 0;
        for (const std::string& text : texts) {
            auto insert = Statement::prepare(store.db(), "INSERT INTO snapshots(id,data,created_at) VALUES(?1,?2,'t')");
            ASSERT_TRUE(insert && insert->bind(1, ++id) && insert->bind(2, text) && insert->step());
        }
    };
    auto listing = [&] {
        std::vector<std::pair<std::int64_t, std::size_t>> out;
        auto entries = list_local_backups(store);
        EXPECT_TRUE(entries) << entries.error().text;
        if (entries) {
            for (const BackupEntry& entry : *entries) out.emplace_back(entry.id, entry.project_count);
        }
        return out;
    };
    using Listing = std::vector<std::pair<std::int64_t, std::size_t>>;
    const std::string one = canvases_text(1), two = canvases_text(2), three = canvases_text(3);
    const std::string damaged = one.substr(0, one.size() - 1);
    const struct Step {
        const char* what;
        std::vector<std::string> snapshots;  // ids 1, 2, ...
        Listing expected;
    } steps[] = {
        {"first listing", {one, damaged, two}, {{3, 2}, {1, 1}}},
        {"unchanged", {one, damaged, two}, {{3, 2}, {1, 1}}},
        {"a listed one damaged, a damaged one mended", {damaged, three, two}, {{3, 2}, {2, 3}}},
        {"the same text twice", {two, two, damaged}, {{2, 2}, {1, 2}}},
        {"all damaged", {damaged, "{oops", damaged}, {}},
        {"back as they were", {one, damaged, two}, {{3, 2}, {1, 1}}},
    };
    for (const Step& step : steps) {
        set_snapshots(step.snapshots);
        EXPECT_EQ(listing(), step.expected) << step.what;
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

// Large saves leave their log to be folded into the database file after the
// commit: the log must still be folded (the database file alone ends up with
// the newest document), saves in quick succession must not grow it without
// end, and a store dropped while a fold may be running reopens with the
// newest document.
TEST(SaveLocalWorkspace, LargeSavesAreFoldedIntoTheDatabaseFileAfterTheirCommit) {
    TempDir dir;
    auto opened = open_local_store(dir.path());
    ASSERT_TRUE(opened) << opened.error().text;
    std::unique_ptr<LocalStore> store = std::move(*opened);
    const auto database = dir / "brolt.sqlite3";
    const auto log = dir / "brolt.sqlite3-wal";
    constexpr std::size_t kNoteBytes = 3'000'000;  // two texts of it per save: well past the fold's threshold
    std::uintmax_t longest_log = 0;
    std::string newest;
    for (char filler : {'a', 'b', 'c', 'd', 'e', 'f'}) {
        const Json document = sample_workspace("big", kNoteBytes, filler);
        ASSERT_TRUE(save_local_workspace(*store, document, SnapshotRule::Always));
        longest_log = std::max(longest_log, std::filesystem::file_size(log));
        newest = write_canonical_json(document);
    }
    // Each save adds about 6 MB of pages; unfolded, or folded while the next
    // save appends, the log would go on holding them.
    EXPECT_LT(longest_log, 4 * kNoteBytes);
    store->wait_for_checkpoint();
    TempDir copy;
    std::filesystem::copy_file(database, copy / "brolt.sqlite3");
    auto alone = open_local_store(copy.path());
    ASSERT_TRUE(alone) << alone.error().text;
    EXPECT_TRUE(column_texts((*alone)->db(), "SELECT data FROM workspace") == std::vector<std::string>{newest})
        << "the database file alone does not hold the newest document";

    const Json last = sample_workspace("big", kNoteBytes, 'g');
    ASSERT_TRUE(save_local_workspace(*store, last, SnapshotRule::Always));
    store.reset();
    auto reopened = open_local_store(dir.path());
    ASSERT_TRUE(reopened) << reopened.error().text;
    EXPECT_TRUE(column_texts((*reopened)->db(), "SELECT data FROM workspace") ==
                std::vector<std::string>{write_canonical_json(last)})
        << "the reopened store does not hold the last document";
}

}  // namespace
}  // namespace pw
