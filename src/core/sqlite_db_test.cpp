/*
 * Runs the SQLite wrappers against real files in a temporary directory, since file modes, WAL
 * files and locks between connections cannot be seen in a memory database. The tests cover the
 * mode of new and old files, NULL against empty values, the error texts, and what a transaction
 * leaves behind. The helpers open a database, count the rows of table t and read a file's
 * permission bits.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <string>

#include "core/sqlite_db.h"
#include "support/temp_dir.h"

namespace pw {
namespace {

using testing::TempDir;

SqliteHandle open_file(const std::filesystem::path& file, int flags = SqliteOpenOptions{}.flags) {
    SqliteOpenOptions options;
    options.flags = flags;
    auto db = sqlite_open(file, options);
    EXPECT_TRUE(db) << db.error().text;
    return std::move(*db);
}

std::int64_t row_count(sqlite3* db) {
    auto statement = Statement::prepare(db, "SELECT count(*) FROM t");
    // -1 keeps a failed query from passing as an empty table.
    if (!statement || !statement->step().value_or(false)) return -1;
    return statement->column_int(0);
}

mode_t mode_of(const std::filesystem::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 0777;
}

TEST(SqliteOpen, ANewDatabaseAndItsWalAreTheOwnersOnlyAnOldOneKeepsItsMode) {
    TempDir dir;
    // A fixed umask keeps the test meaningful: under 077, SQLite's own 0644 would come out as 0600
    // too, and the check would pass without the file being made first.
    const mode_t old_mask = ::umask(022);
    {
        // URI names allowed, as the local store opens its file.
        SqliteHandle db = open_file(dir / "new.sqlite3", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI);
        ASSERT_TRUE(sqlite_exec(db.get(), "PRAGMA journal_mode=WAL; CREATE TABLE t(x); INSERT INTO t VALUES (1);"));
        // Checked while the connection is open, because closing the last one normally removes the
        // WAL file.
        EXPECT_EQ(mode_of(dir / "new.sqlite3"), 0600u);
        EXPECT_EQ(mode_of(dir / "new.sqlite3-wal"), 0600u);
    }
    testing::write_file_text(dir / "old.sqlite3", "");
    // 0640 differs from both 0600 and 0644, so a mode reset to either would be noticed. Setting it
    // explicitly also bypasses the umask.
    std::filesystem::permissions(dir / "old.sqlite3", std::filesystem::perms(0640));
    { SqliteHandle db = open_file(dir / "old.sqlite3"); }
    ::umask(old_mask);
    EXPECT_EQ(mode_of(dir / "old.sqlite3"), 0640u);
}

TEST(SqliteStatement, NullStaysNullAndEmptyTextStaysText) {
    TempDir dir;
    SqliteHandle db = open_file(dir / "db");
    ASSERT_TRUE(sqlite_exec(db.get(), "CREATE TABLE t (text TEXT, number INTEGER)"));
    const std::optional<std::string> none;
    const std::optional<std::int64_t> no_number;
    ASSERT_TRUE(sqlite_run(db.get(), "INSERT INTO t VALUES (?, ?)", none, no_number));
    ASSERT_TRUE(sqlite_run(db.get(), "INSERT INTO t VALUES (?, ?)", std::optional<std::string>(""),
                           std::optional<std::int64_t>(0)));

    // The third column lets SQLite itself say what was stored, so a mistake in binding is told
    // apart from one in reading.
    auto statement = Statement::prepare(db.get(), "SELECT text, number, text IS NULL FROM t ORDER BY rowid");
    ASSERT_TRUE(statement);
    ASSERT_TRUE(statement->step().value_or(false));
    EXPECT_EQ(statement->column_int(2), 1);
    EXPECT_EQ(statement->column_optional_text(0), std::nullopt);
    EXPECT_EQ(statement->column_optional_int(1), std::nullopt);
    ASSERT_TRUE(statement->step().value_or(false));
    EXPECT_EQ(statement->column_int(2), 0);
    EXPECT_EQ(statement->column_optional_text(0), std::optional<std::string>(""));
    EXPECT_EQ(statement->column_optional_int(1), std::optional<std::int64_t>(0));
}

TEST(SqliteStatement, FailuresAreSqlitesOwnText) {
    TempDir dir;
    SqliteHandle db = open_file(dir / "db");
    // The text comes from the connection's last error, whereas the unknown VFS below fails during
    // the open itself.
    EXPECT_EQ(Statement::prepare(db.get(), "SELECT * FROM missing").error().text, "no such table: missing");
    SqliteOpenOptions options;
    options.vfs = "no-such-vfs";
    EXPECT_EQ(sqlite_open(dir / "other", options).error().text, "no such vfs: no-such-vfs");
}

TEST(SqliteTransaction, RollsBackWhenLeftOrWhenItsCommitFails) {
    TempDir dir;
    SqliteHandle db = open_file(dir / "db");
    ASSERT_TRUE(sqlite_exec(db.get(),
                            "PRAGMA foreign_keys=ON; CREATE TABLE parent (id INTEGER PRIMARY KEY);"
                            "CREATE TABLE t (parent INTEGER REFERENCES parent(id) DEFERRABLE INITIALLY DEFERRED)"));
    {
        auto transaction = Transaction::begin(db.get(), TransactionKind::Deferred);
        ASSERT_TRUE(transaction);
        // A NULL parent satisfies the foreign key, so only the missing commit can make this row
        // disappear.
        ASSERT_TRUE(sqlite_run(db.get(), "INSERT INTO t VALUES (NULL)"));
    }
    EXPECT_EQ(row_count(db.get()), 0);
    {
        // The missing parent is only found at COMMIT.
        auto transaction = Transaction::begin(db.get(), TransactionKind::Immediate);
        ASSERT_TRUE(transaction);
        ASSERT_TRUE(sqlite_run(db.get(), "INSERT INTO t VALUES (7)"));
        // SQLite keeps the transaction open after this failure; the rollback at the end of the
        // scope has to end it.
        EXPECT_EQ(transaction->commit().error().text, "FOREIGN KEY constraint failed");
    }
    // Nonzero means autocommit is back on, so no transaction is left open.
    EXPECT_NE(sqlite3_get_autocommit(db.get()), 0);
    EXPECT_EQ(row_count(db.get()), 0);
}

TEST(SqliteTransaction, OnlyAnImmediateOneTakesTheWriteLockAtItsStart) {
    TempDir dir;
    SqliteHandle first = open_file(dir / "db");
    SqliteHandle second = open_file(dir / "db");
    ASSERT_TRUE(sqlite_exec(first.get(), "PRAGMA journal_mode=WAL; CREATE TABLE t (x)"));
    for (TransactionKind kind : {TransactionKind::Deferred, TransactionKind::Immediate}) {
        auto holder = Transaction::begin(first.get(), kind);
        ASSERT_TRUE(holder);
        // No busy timeout is set, so a held lock is reported at once instead of waited for. Both
        // transactions roll back at the end of each round, other before holder, which frees the
        // lock for the next kind.
        auto other = Transaction::begin(second.get(), TransactionKind::Immediate);
        if (kind == TransactionKind::Deferred) {
            EXPECT_TRUE(other);
        } else {
            EXPECT_EQ(other.error().text, "database is locked");
        }
    }
}

}  // namespace
}  // namespace pw
