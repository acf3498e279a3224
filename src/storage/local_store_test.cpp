/*
 * Opens stores in temporary folders and checks what is left on disk, which settings the connection
 * carries and which exact message a refused open returns. The damage tests compare the database
 * files byte for byte around each attempt, because a refused open must change nothing. Stores are
 * closed by leaving a scope or being overwritten before files are compared or the folder is opened
 * again. The last test follows the start-up path, where one failure text stands in for both the
 * store and the media folder.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "storage/local_store.h"
#include "storage/testing/damage.h"
#include "storage/testing/query.h"
#include "support/temp_dir.h"

namespace pw {
namespace {

using testing::read_file_text;
using testing::column_texts;
using testing::TempDir;
using testing::write_file_text;

TEST(OpenLocalStore, CreatesTheMediaFolderTheDatabaseAndTheSchema) {
    TempDir dir;
    // Neither level exists yet, so the open has to create the whole chain.
    const auto folder = dir / "nested" / "data";
    auto store = open_local_store(folder);
    ASSERT_TRUE(store) << store.error().text;
    EXPECT_TRUE(std::filesystem::is_directory(folder / "assets"));
    EXPECT_EQ((*store)->media_folder(), folder / "assets");
    EXPECT_TRUE(std::filesystem::is_regular_file(folder / "brolt.sqlite3"));

    sqlite3* db = (*store)->db();
    // SQLite keeps the text of each CREATE statement without its IF NOT EXISTS, so even a change
    // of spacing in the set-up shows here. Ordering by name puts snapshots first.
    EXPECT_EQ(column_texts(db, "SELECT sql FROM sqlite_master WHERE name IN ('workspace','snapshots') ORDER BY name"),
              (std::vector<std::string>{
                  "CREATE TABLE snapshots (id INTEGER PRIMARY KEY AUTOINCREMENT, data TEXT NOT NULL, created_at TEXT "
                  "NOT NULL)",
                  "CREATE TABLE workspace (id INTEGER PRIMARY KEY CHECK(id=1), data TEXT NOT NULL, updated_at TEXT NOT "
                  "NULL)"}));
    EXPECT_EQ(column_texts(db, "PRAGMA journal_mode"), std::vector<std::string>{"wal"});
    // SQLite reports FULL as 2. This setting, like foreign_keys and busy_timeout, belongs to the
    // connection and not the file, so it has to be asked through the store's own handle.
    EXPECT_EQ(column_texts(db, "PRAGMA synchronous"), std::vector<std::string>{"2"});
    EXPECT_EQ(column_texts(db, "PRAGMA foreign_keys"), std::vector<std::string>{"1"});
    EXPECT_EQ(column_texts(db, "PRAGMA busy_timeout"), std::vector<std::string>{"10000"});
    EXPECT_TRUE(column_texts(db, "SELECT data FROM workspace").empty());
}

TEST(OpenLocalStore, OpeningAgainChangesNothing) {
    TempDir dir;
    {
        auto store = open_local_store(dir.path());
        ASSERT_TRUE(store);
        ASSERT_TRUE(sqlite_exec((*store)->db(),
                                "INSERT INTO workspace VALUES(1,'{}','t'); INSERT INTO snapshots(data,created_at) "
                                "VALUES('{}','t')"));
    }
    // Read after the store has closed: the close folds the log into the main file, so these bytes
    // already hold both rows.
    const std::string before = read_file_text(dir / "brolt.sqlite3");
    for (int i = 0; i < 2; ++i) {
        auto store = open_local_store(dir.path());
        ASSERT_TRUE(store) << store.error().text;
        EXPECT_EQ(column_texts((*store)->db(), "SELECT data FROM workspace"), std::vector<std::string>{"{}"});
    }
    EXPECT_EQ(read_file_text(dir / "brolt.sqlite3"), before);
}

// The media folder is made before the database is touched, so a failure there leaves no database
// file behind. The first half puts a file in the folder's own place, the second in the place of a
// parent.
TEST(OpenLocalStore, AMediaFolderThatCannotBeMadeOpensNothing) {
    TempDir dir;
    write_file_text(dir / "assets", "a file in the way");
    auto store = open_local_store(dir.path());
    ASSERT_FALSE(store);
    EXPECT_EQ(store.error().text, "无法创建素材目录：Not a directory (os error 20)");
    EXPECT_FALSE(std::filesystem::exists(dir / "brolt.sqlite3"));

    write_file_text(dir / "plain", "");
    store = open_local_store(dir / "plain" / "data");
    ASSERT_FALSE(store);
    EXPECT_EQ(store.error().text, "无法创建素材目录：Not a directory (os error 20)");
}

// SQLite cannot read this file at all, so the check ends in an error and not in a verdict other
// than "ok". The answer is therefore the database message with SQLite's description, not the
// integrity sentence.
TEST(OpenLocalStore, AFileThatIsNoDatabaseIsReportedAndKept) {
    TempDir dir;
    const std::string garbage(8192, 'x');
    write_file_text(dir / "brolt.sqlite3", garbage);
    auto store = open_local_store(dir.path());
    ASSERT_FALSE(store);
    EXPECT_EQ(store.error().text, "无法读写本地数据库，请保留数据目录并检查磁盘空间：file is not a database");
    EXPECT_EQ(read_file_text(dir / "brolt.sqlite3"), garbage);
}

// The main file and its companions, by name, as bytes.
std::map<std::string, std::string> database_files(const std::filesystem::path& dir) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("brolt.sqlite3") && !name.ends_with("-shm")) files[name] = read_file_text(entry.path());
    }
    return files;
}

enum class Journal { Wal, Rollback };

class DamagedDatabase : public ::testing::TestWithParam<Journal> {};

// Covers both ways an open could alter a damaged file: folding the log into it on close, and
// rewriting its header when switching it to WAL.
TEST_P(DamagedDatabase, IsRefusedAndStaysByteForByte) {
    TempDir dir;
    const auto file = dir / "brolt.sqlite3";
    {
        auto store = open_local_store(dir.path());
        ASSERT_TRUE(store);
        // Enough snapshot rows that the table's root is an interior page.
        ASSERT_TRUE(sqlite_exec((*store)->db(),
                                "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<200) "
                                "INSERT INTO snapshots(data,created_at) SELECT printf('%.*c', 3000, 'x'), 't' FROM n"));
        // A file of an older program that never switched to WAL.
        if (GetParam() == Journal::Rollback) {
            ASSERT_TRUE(sqlite_exec((*store)->db(), "PRAGMA journal_mode=DELETE"));
        }
    }
    if (GetParam() == Journal::Wal) {
        // A pending change must sit in the log, or a checkpoint on close would have nothing to
        // move and the comparison could not catch it.
        testing::leave_change_in_wal(file, "INSERT INTO workspace VALUES(1,'{\"kept\":true}','t')");
    }
    testing::damage_table_root(file, "snapshots");
    // Taken after the damage and before any open, so every difference found later comes from the
    // refused opens.
    const auto before = database_files(dir.path());
    // Confirms the starting state: a log beside the file in the WAL case and none in the rollback
    // case.
    ASSERT_EQ(before.count("brolt.sqlite3-wal"), GetParam() == Journal::Wal ? 1u : 0u);

    // The second attempt shows that the first left the file in a state that is refused again with
    // the same message.
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto store = open_local_store(dir.path());
        ASSERT_FALSE(store);
        EXPECT_EQ(store.error().text, "本地数据库完整性检查未通过。请先备份数据目录，不要删除数据库。");
        EXPECT_EQ(database_files(dir.path()), before) << "attempt " << attempt;
    }
}

std::string journal_name(const ::testing::TestParamInfo<Journal>& param) {
    return param.param == Journal::Wal ? "Wal" : "Rollback";
}

INSTANTIATE_TEST_SUITE_P(InEitherJournalMode, DamagedDatabase, ::testing::Values(Journal::Wal, Journal::Rollback),
                         journal_name);

TEST(OpenStoreAtStartUp, KeepsTheStoreOrTheTextThatReplacesIt) {
    TempDir dir;
    std::vector<std::filesystem::path> allowed;
    // Records each call, so the test can tell which folder was allowed and, at the end, that no
    // further call was made.
    auto allow = [&](const std::filesystem::path& folder) -> Result<void> {
        allowed.push_back(folder);
        return {};
    };
    auto opened = open_store_at_start_up(dir.path(), allow);
    ASSERT_TRUE(opened.store) << opened.store.error().text;
    EXPECT_EQ(opened.media_folder, Result<std::filesystem::path>(dir / "assets"));
    EXPECT_EQ(allowed, std::vector<std::filesystem::path>{dir / "assets"});
    // Overwriting both results drops the last holder of the store, which closes its connection
    // before the same folder is opened again.
    opened = {fail(""), fail("")};

    // The store itself opens here; the refusal comes afterwards, and its prefixed text must
    // replace both results.
    auto refused = open_store_at_start_up(dir.path(), [](const std::filesystem::path&) -> Result<void> {
        return fail("scope refused");
    });
    EXPECT_EQ(refused.store.error().text, "无法启用本地素材读取：scope refused");
    EXPECT_EQ(refused.media_folder.error().text, "无法启用本地素材读取：scope refused");

    // A folder that was not resolved ends the start-up before any open, so its text arrives
    // without a prefix and allow is not called: the count stays at 1.
    auto unresolved = open_store_at_start_up(fail("no home folder"), allow);
    EXPECT_EQ(unresolved.store.error().text, "no home folder");
    EXPECT_EQ(unresolved.media_folder.error().text, "no home folder");
    EXPECT_EQ(allowed.size(), 1u);
}

}  // namespace
}  // namespace pw
