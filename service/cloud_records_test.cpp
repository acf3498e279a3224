// The canvas tables of a cloud.sqlite3 written before canvas ids were each
// account's own: opened again, every canvas keeps its owner and head, and
// another account can then hold a canvas of the same id.

#include <gtest/gtest.h>

#include "core/sqlite_db.h"
#include "service/cloud_records.h"
#include "support/temp_dir.h"

namespace pw::service {
namespace {

// The table as it stood when id alone was the primary key, so one canvas id could belong to one
// account only. One row is live and one has removed = 1, so that both states have to come through
// the opening.
constexpr const char* kGlobalIds = R"sql(
CREATE TABLE canvases (
  id TEXT PRIMARY KEY,
  account_id TEXT NOT NULL,
  head_revision TEXT NOT NULL,
  name TEXT NOT NULL,
  updated_at INTEGER NOT NULL,
  removed INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX canvases_by_account ON canvases(account_id, id);
INSERT INTO canvases VALUES ('canvas_1', 'account_a', 'rev_1', 'Kept', 1700000000, 0);
INSERT INTO canvases VALUES ('canvas_2', 'account_a', 'rev_2', 'Gone', 1700000001, 1);
)sql";

TEST(CloudRecordsFile, CanvasesOfGlobalIdsBecomeTheirAccountsOwn) {
    testing::TempDir dir;
    const auto file = dir / "cloud.sqlite3";
    {
        // The old file is written through a handle of its own, which goes out of scope with this
        // block before Store::open reads the same file.
        auto db = sqlite_open(file, {});
        ASSERT_TRUE(db);
        ASSERT_TRUE(sqlite_exec(db->get(), kGlobalIds));
    }
    for (int opening = 0; opening < 2; ++opening) {  // the second finds nothing left to change
        SCOPED_TRACE(opening);
        auto store = Store::open(file);
        ASSERT_TRUE(store) << store.error().text;
        auto records = CloudRecords::open(**store);
        ASSERT_TRUE(records) << records.error().text;
        const auto page = (*records)->list_canvases("account_a", std::nullopt, 10);
        ASSERT_TRUE(page);
        // canvas_2 still exists but is marked removed. Had the flag been lost on the way, two rows
        // would be listed here.
        ASSERT_EQ(page->rows.size(), 1u);
        EXPECT_EQ(page->rows[0].canvas_id, "canvas_1");
        EXPECT_EQ(page->rows[0].revision, "rev_1");
        EXPECT_EQ(page->rows[0].name, "Kept");
        EXPECT_EQ(page->rows[0].updated_at, 1700000000);
        // remove_canvas answers false for a canvas the account does not have, so true shows that
        // the removed row was kept too, which the list cannot show.
        const auto removed = (*records)->remove_canvas("account_a", "canvas_2");
        ASSERT_TRUE(removed);
        EXPECT_TRUE(*removed);
        if (opening == 0) {
            EXPECT_TRUE((*records)->list_canvases("account_b", std::nullopt, 10)->rows.empty());
            // With id alone as the key this insert would clash with account_a's canvas_1, so its
            // success proves that the key now includes the account. It runs in the first pass
            // only, as the row stays in the file.
            const auto inserted = (*store)->with_connection([](sqlite3* db) {
                return sqlite_exec(db, "INSERT INTO canvases (account_id, id, head_revision, name, updated_at) "
                                       "VALUES ('account_b', 'canvas_1', 'rev_b', 'Theirs', 1700000002)");
            });
            EXPECT_TRUE(inserted) << inserted.error().text;
        }
        const auto theirs = (*records)->list_canvases("account_b", std::nullopt, 10);
        // The row inserted in the first pass must outlive the second opening.
        if (opening == 1) {
            ASSERT_EQ(theirs->rows.size(), 1u);
            EXPECT_EQ(theirs->rows[0].name, "Theirs");
        }
    }
}

}  // namespace
}  // namespace pw::service
