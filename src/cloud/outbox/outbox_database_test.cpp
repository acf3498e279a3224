/*
 * Exercises opening an outbox against real folders and SQLite files, then inspects what is left on
 * disk with separate queries. The tests cover the layout a first open creates, the paths and
 * account ids it refuses, and how the owner row decides whether an open passes. The last one fails
 * single writes and syncs during a first open and expects the next open to complete the file.
 * Tests and most table cases start from a fresh temporary folder, so no state passes between them.
 */
#include "cloud/outbox/outbox_database.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>

#include "cloud/outbox/testing/outbox_folder.h"
#include "core/testing/fault_vfs.h"

namespace pw {
namespace {

namespace fs = std::filesystem;
using testing::OutboxFolder;

// Spelled out rather than taken from outbox_error_text, so a change of the wording shows up here.
constexpr const char* kStorageText = "Native cloud outbox storage operation failed";

const char* const kTables = "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name";
const char* const kOwner = "SELECT singleton, schema_version, account_id, environment, state FROM outbox_owner";

// In alphabetical order, to match the ORDER BY in kTables. The index cloud_canvas_status is absent
// because that query selects tables only.
std::vector<std::string> six_tables() {
    return {"cloud_canvases", "cloud_workspace", "live_bindings", "outbox_owner", "pending_mutations",
            "transfer_metadata"};
}

// The columns of kOwner joined by "|": singleton 1, schema version 1, then account, environment
// and state.
std::string owner_row(const std::string& account, const char* state = "active") {
    return std::string("1|1|") + account + "|production|" + state;
}

// An unexpected success becomes "<opened>", so a comparison fails with a readable value instead of
// asking a successful result for its error.
std::string error_text(const Result<OutboxHandle>& opened) { return opened ? "<opened>" : opened.error().text; }

TEST(OutboxDatabase, FirstOpenCreatesFoldersFileTablesAndOwnerRow) {
    OutboxFolder f;
    auto opened = f.open();
    ASSERT_TRUE(opened) << opened.error().text;
    EXPECT_EQ(opened->account_id(), f.account);
    EXPECT_EQ(opened->environment(), "production");
    // symlink_status looks at the path itself, so a link to a folder would not pass for a folder.
    for (const fs::path& folder : {f.data() / "cloud-v1", f.data() / "cloud-v1" / "production", f.account_folder()}) {
        EXPECT_TRUE(fs::is_directory(fs::symlink_status(folder))) << folder;
    }
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(f.file())));
    // Closes the outbox first, so the rows below show what the open left in the file.
    opened->connection.reset();

    EXPECT_EQ(f.rows(kTables), six_tables());
    EXPECT_EQ(f.rows(kOwner, 5), std::vector<std::string>{owner_row(f.account)});
    // WAL mode is stored in the file, which is why another connection can see it; foreign_keys and
    // synchronous belong to a single connection and could not be checked this way.
    EXPECT_EQ(f.rows("PRAGMA journal_mode"), std::vector<std::string>{"wal"});
}

TEST(OutboxDatabase, LaterOpensChangeNothing) {
    OutboxFolder f;
    ASSERT_TRUE(f.open());
    const auto schema = f.rows("SELECT sql FROM sqlite_master ORDER BY name");
    // A marker row: it would be lost if a later open dropped and recreated the tables.
    f.sql("INSERT INTO transfer_metadata VALUES ('k', '1')");
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(f.open());
    EXPECT_EQ(f.rows("SELECT sql FROM sqlite_master ORDER BY name"), schema);
    EXPECT_EQ(f.rows(kOwner, 5), std::vector<std::string>{owner_row(f.account)});
    EXPECT_EQ(f.rows("SELECT key, value_json FROM transfer_metadata", 2), std::vector<std::string>{"k|1"});
}

TEST(OutboxDatabase, MalformedAccountIdTouchesNoFolder) {
    // Among these are a UUID without its prefix, one with capital hex digits, and an id containing
    // "../", which would change the folder if it were joined to a path.
    for (const char* id : {"", "account_", "0b6f2a4c-1d3e-4f5a-8b7c-9d0e1f2a3b4c",
                           "account_0B6F2A4C-1D3E-4F5A-8B7C-9D0E1F2A3B4C", "account_00000000-0000-0000-0000-000000000000",
                           "account_../0b6f2a4c-1d3e-4f5a-8b7c-9d0e1f2a", "Account_0b6f2a4c-1d3e-4f5a-8b7c-9d0e1f2a3b4c"}) {
        OutboxFolder f;
        f.account = id;
        EXPECT_EQ(error_text(f.open()), "cloud_invalid_identity") << id;
        // Still empty, because the id is checked before the first folder is made.
        EXPECT_TRUE(fs::is_empty(f.data())) << id;
    }
}

TEST(OutboxDatabase, RefusesPathsThatAreNotPlainFoldersAndFiles) {
    struct Case {
        const char* name;
        std::function<void(const OutboxFolder&)> prepare;
    };
    const Case cases[] = {
        {"database file is a directory", [](const OutboxFolder& f) { fs::create_directories(f.file()); }},
        {"database file is a symbolic link",
         [](const OutboxFolder& f) {
             // The link's target is an empty file, which SQLite accepts as a new database.
             // Following the link would therefore succeed and write the schema there.
             f.make_account_folder();
             testing::write_file_text(f.data() / "elsewhere.sqlite3", "");
             fs::create_symlink(f.data() / "elsewhere.sqlite3", f.file());
         }},
        {"database file is a dangling symbolic link",
         [](const OutboxFolder& f) {
             // A test that followed the link would report a missing file, and the open would go on
             // to create the target.
             f.make_account_folder();
             fs::create_symlink(f.data() / "missing.sqlite3", f.file());
         }},
        {"database file is a fifo",
         [](const OutboxFolder& f) {
             f.make_account_folder();
             // ASSERT_EQ returns from this lambda only; the loop that called it carries on.
             ASSERT_EQ(::mkfifo(f.file().c_str(), 0600), 0);
         }},
        {"account folder is a symbolic link",
         [](const OutboxFolder& f) {
             // The link leads to a real folder, so mkdir answers EEXIST and only the check on the
             // path itself can refuse it.
             fs::create_directories(f.data() / "cloud-v1" / "production");
             fs::create_directories(f.data() / "real-account");
             fs::create_directory_symlink(f.data() / "real-account", f.account_folder());
         }},
        {"environment folder is a file",
         [](const OutboxFolder& f) {
             // mkdir answers EEXIST for a regular file as well, so this too is caught by the check
             // after it.
             fs::create_directories(f.data() / "cloud-v1");
             testing::write_file_text(f.data() / "cloud-v1" / "production", "x");
         }},
    };
    for (const Case& c : cases) {
        OutboxFolder f;
        c.prepare(f);
        EXPECT_EQ(error_text(f.open()), kStorageText) << c.name;
    }
    // Nothing was created through the links.
    OutboxFolder f;
    // Picks the link to elsewhere.sqlite3 by its position, so the index must follow if the cases
    // are reordered.
    cases[1].prepare(f);
    ASSERT_FALSE(f.open());
    EXPECT_EQ(fs::file_size(f.data() / "elsewhere.sqlite3"), 0u);
}

TEST(OutboxDatabase, DataFolderMustAlreadyBeAPlainFolder) {
    testing::TempDir dir;
    fs::create_directory(dir / "real");
    fs::create_directory_symlink(dir / "real", dir / "link");
    testing::write_file_text(dir / "file", "x");
    // Unlike the levels below it, the data folder is never created by an open, and a link to a
    // real folder is refused too.
    for (const fs::path& data : {dir / "missing", dir / "link", dir / "file"}) {
        EXPECT_EQ(error_text(open_outbox_database(data, testing::kOutboxAccount)), kStorageText) << data;
    }
    EXPECT_FALSE(fs::exists(dir / "missing"));
    EXPECT_TRUE(fs::is_empty(dir / "real"));
}

TEST(OutboxDatabase, OwnerRowDecidesEveryOpen) {
    struct Case {
        const char* name;
        const char* setup;  // run on an outbox created for the test's account
        const char* text;   // nullptr: the open passes
    };
    // The table here was created by the open and has its CHECKs, so a setup can only store values
    // they allow. An unknown state is tested on a table without them, in
    // OwnerCheckOnAnOpenConnection.
    const Case cases[] = {
        {"another account",
         "UPDATE outbox_owner SET account_id = 'account_1b6f2a4c-1d3e-4f5a-8b7c-9d0e1f2a3b4c'",
         "Outbox account or environment does not match"},
        {"another environment", "UPDATE outbox_owner SET environment = 'development'",
         "Outbox account or environment does not match"},
        {"schema version 2", "UPDATE outbox_owner SET schema_version = 2",
         "Stored outbox data failed validation; keep the database for recovery"},
        {"stopped", "UPDATE outbox_owner SET state = 'stopped'", nullptr},
    };
    for (const Case& c : cases) {
        OutboxFolder f;
        ASSERT_TRUE(f.open());
        f.sql(c.setup);
        // Compared again after the open, to show that a refused open neither repairs nor replaces
        // the owner row.
        const auto before = f.rows(kOwner, 5);
        const auto opened = f.open();
        if (c.text) {
            EXPECT_EQ(error_text(opened), c.text) << c.name;
        } else {
            EXPECT_TRUE(opened) << c.name << ": " << error_text(opened);
        }
        EXPECT_EQ(f.rows(kOwner, 5), before) << c.name;
    }
}

TEST(OutboxDatabase, FileOfAnotherAccountGetsNoTables) {
    OutboxFolder f;
    f.make_account_folder();
    // singleton must be a primary key here: ON CONFLICT(singleton) needs a unique column, and
    // without one the insert would fail with the storage error before the owner was compared.
    f.sql("CREATE TABLE outbox_owner (singleton INTEGER PRIMARY KEY, schema_version INTEGER NOT NULL, "
          "account_id TEXT NOT NULL, environment TEXT NOT NULL, state TEXT NOT NULL);"
          "INSERT INTO outbox_owner VALUES (1, 1, 'account_1b6f2a4c-1d3e-4f5a-8b7c-9d0e1f2a3b4c', 'production', "
          "'active')");
    EXPECT_EQ(error_text(f.open()), "Outbox account or environment does not match");
    // The other five tables were created inside the transaction and went away with its rollback
    // when the owner check failed.
    EXPECT_EQ(f.rows(kTables), std::vector<std::string>{"outbox_owner"});
}

TEST(OutboxDatabase, OwnerCheckOnAnOpenConnection) {
    struct Case {
        const char* name;
        const char* setup;
        // The codes are the numeric values of OutboxError: 5 stopped, 12 invalid stored data, 14
        // storage failure.
        int allowed;   // -1 passes; else the code with a stopped outbox allowed
        int required;  // the same with an active outbox required
    };
    // An outbox_owner table without the CHECKs, as a file written elsewhere
    // could hold.
    const Case cases[] = {
        {"active", "INSERT INTO outbox_owner VALUES (1, 1, '%A', 'production', 'active')", -1, -1},
        {"stopped", "INSERT INTO outbox_owner VALUES (1, 1, '%A', 'production', 'stopped')", -1, 5},
        {"unknown state", "INSERT INTO outbox_owner VALUES (1, 1, '%A', 'production', 'paused')", 12, 12},
        {"no row", "", 14, 14},
        {"version as text", "INSERT INTO outbox_owner VALUES (1, 'one', '%A', 'production', 'active')", 14, 14},
        {"account as a number", "INSERT INTO outbox_owner VALUES (1, 1, 7, 'production', 'active')", 14, 14},
    };
    const auto account = check_account_id(testing::kOutboxAccount);
    for (const Case& c : cases) {
        OutboxFolder f;
        f.make_account_folder();
        std::string setup = c.setup;
        // Only the first %A is replaced, so a setup can name the account once; the case without a
        // row has none.
        if (const auto at = setup.find("%A"); at != std::string::npos) setup.replace(at, 2, testing::kOutboxAccount);
        // The columns have no declared type, so SQLite keeps values as inserted. In a TEXT column
        // the number 7 would be stored as '7' and the type test would not see it.
        f.sql(("CREATE TABLE outbox_owner (singleton, schema_version, account_id, environment, state);" + setup).c_str());
        // A raw connection, because opening the outbox would run the owner check itself and insert
        // the row that "no row" needs absent.
        const SqliteHandle db = f.raw();
        for (const bool require_active : {false, true}) {
            const auto checked = check_outbox_owner(db.get(), *account, require_active);
            EXPECT_EQ(checked ? -1 : static_cast<int>(checked.error()), require_active ? c.required : c.allowed)
                << c.name << (require_active ? " (active required)" : "");
        }
    }
}

TEST(OutboxDatabase, PlainPathTests) {
    testing::TempDir dir;
    fs::create_directory(dir / "folder");
    testing::write_file_text(dir / "file", "x");
    fs::create_directory_symlink(dir / "folder", dir / "folder-link");
    fs::create_symlink(dir / "file", dir / "file-link");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    struct Case {
        const char* name;
        bool as_directory;
        bool as_file;
    };
    const Case cases[] = {
        {"folder", true, false},       {"file", false, true},  {"folder-link", false, false},
        {"file-link", false, false},   {"fifo", false, false}, {"missing", false, false},
    };
    for (const Case& c : cases) {
        // Each path goes through both tests, so links, the fifo and the missing path are shown to
        // fail as a folder and as a file.
        EXPECT_EQ(check_plain_directory(dir / c.name, true).has_value(), c.as_directory) << c.name;
        EXPECT_EQ(check_plain_directory(dir / c.name, false).has_value(), c.as_file) << c.name;
    }
    // The ".." shows that the returned path is resolved, not merely passed through.
    const auto resolved = ensure_outbox_dir(dir / "folder" / ".." / "folder");
    ASSERT_TRUE(resolved);
    EXPECT_EQ(*resolved, fs::canonical(dir / "folder"));
    EXPECT_EQ(ensure_outbox_dir(dir / "new").error(), OutboxError::StorageFailed);
    EXPECT_FALSE(fs::exists(dir / "new"));
}

TEST(OutboxDatabase, DeletePendingMutationInTheCallersTransaction) {
    OutboxFolder f;
    auto outbox = f.open();
    ASSERT_TRUE(outbox);
    // The canvas row goes in first because pending_mutations refers to it. Versions 2 and 1
    // satisfy the CHECK that the acknowledged version is not above the local one.
    f.sql("INSERT INTO cloud_canvases VALUES ('c1', 'a', 'p', 2, 1, NULL, '{}', NULL, NULL);"
          "INSERT INTO pending_mutations VALUES ('c1', 'm1', '{}')");
    {
        auto transaction = begin_outbox_transaction(outbox->db(), TransactionKind::Immediate);
        ASSERT_TRUE(transaction);
        EXPECT_TRUE(delete_pending_mutation(outbox->db(), "c1"));
        EXPECT_TRUE(delete_pending_mutation(outbox->db(), "c2"));  // no row: fine
        // Not committed: rolled back when the transaction ends.
    }
    // The row is back, so the delete did not commit by itself. The block above also had to end
    // first, since SQLite cannot begin a transaction inside another on the same connection.
    EXPECT_EQ(f.rows("SELECT mutation_id FROM pending_mutations"), std::vector<std::string>{"m1"});
    auto transaction = begin_outbox_transaction(outbox->db(), TransactionKind::Immediate);
    ASSERT_TRUE(transaction);
    EXPECT_TRUE(delete_pending_mutation(outbox->db(), "c1"));
    EXPECT_TRUE(commit_outbox_transaction(*transaction));
    EXPECT_TRUE(f.rows("SELECT mutation_id FROM pending_mutations").empty());
}

TEST(OutboxDatabase, EveryFailedWriteOrSyncOfTheFirstOpenAnswersStorageFailedAndHeals) {
    using testing::FaultKind;
    using testing::FaultSpan;
    auto& vfs = testing::FaultVfs::instance();
    OutboxOpenOptions options;
    options.vfs = testing::FaultVfs::kName;
    for (const FaultKind kind : {FaultKind::Write, FaultKind::Sync}) {
        std::int64_t calls = 0;
        {
            OutboxFolder clean;
            // Counts the calls of one undisturbed open, which sets how many positions the loops
            // below must try. With 3 writes, for example, writes 1, 2 and 3 are failed in turn
            // under both spans, giving 6 folders.
            const std::int64_t before = testing::FaultVfs::instance().calls(kind);
            const auto opened = clean.open(options);  // closed after counting, as below
            ASSERT_TRUE(opened);
            calls = testing::FaultVfs::instance().calls(kind) - before;
        }
        // Without this a count of zero would skip the loops and the test would pass having tried
        // nothing.
        ASSERT_GT(calls, 0);
        for (const FaultSpan span : {FaultSpan::Once, FaultSpan::FromThenOn}) {
            for (std::int64_t nth = 1; nth <= calls; ++nth) {
                const std::string where = std::string(kind == FaultKind::Write ? "write " : "sync ") +
                                          std::to_string(nth) + (span == FaultSpan::Once ? " once" : " on");
                OutboxFolder f;
                vfs.arm(kind, nth, span);
                auto opened = f.open(options);
                // Disarmed before the handle is closed, so faults hit the open alone, matching the
                // span that was counted.
                vfs.disarm();
                // Proves that the chosen call was reached; otherwise the round would have tested
                // an ordinary open.
                EXPECT_TRUE(vfs.fired()) << where;
                // An open that succeeds despite the fault is accepted; one that fails must give
                // the storage text.
                if (!opened) {
                    EXPECT_EQ(opened.error().text, kStorageText) << where;
                }
                // Overwriting the result destroys its handle, which closes the connection before
                // the second open.
                opened = Result<OutboxHandle>(fail("closed"));

                // Same folder, no cleaning up in between: whatever the failed open left behind
                // must be enough for this one to finish the schema and the owner row.
                auto again = f.open(options);
                ASSERT_TRUE(again) << where << ": " << again.error().text;
                again->connection.reset();
                EXPECT_EQ(f.rows(kTables), six_tables()) << where;
                EXPECT_EQ(f.rows(kOwner, 5), std::vector<std::string>{owner_row(f.account)}) << where;
            }
        }
    }
}

}  // namespace
}  // namespace pw
