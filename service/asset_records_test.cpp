// Upload and asset rows against a real cloud.sqlite3: reservations and their
// replays, the quota, completion and abort moving the counters, expiry by
// the clock, and isolation between accounts.

#include <gtest/gtest.h>

#include "core/random.h"
#include "service/asset_records.h"
#include "support/temp_dir.h"

namespace pw::service {
namespace {

// A fixed clock passed to the calls, so that tests can step to the exact second of an expiry
// without waiting.
constexpr std::int64_t kNow = 1'800'000'000;
// The rows store the digest as text and do not compare it with any content, so a made-up one of
// the right length is enough.
const std::string kDigest(64, 'a');

// Gives each test a fresh database with two accounts of equal quota, so that one can act as the
// stranger to the other's rows.
class AssetRecordsTest : public ::testing::Test {
protected:
    void SetUp() override {
        store_ = std::move(*Store::open(dir_ / "cloud.sqlite3"));
        records_ = std::move(*AssetRecords::open(*store_));
        for (const char* id : {"account_a", "account_b"}) {
            AccountRow row;
            row.id = id;
            row.email = std::string(id) + "@example.com";
            // The quota test counts on this figure: 20,000,000 plus 80,000,000 fills it exactly.
            row.quota_bytes = 100'000'000;
            row.history_days = 30;
            ASSERT_TRUE(store_->insert_account(row));
        }
    }

    // Reserves at kNow and expects success. On failure it records the error and returns an empty
    // Reservation, so the test runs on with a blank id.
    Reservation reserve(const std::string& mutation, std::int64_t bytes, const std::string& account = "account_a") {
        auto made = records_->reserve_upload(account, mutation, bytes, kNow, system_random());
        EXPECT_TRUE(made) << made.error().text;
        return made ? *made : Reservation{};
    }

    // Takes numbers and lengths from the same functions begin_completion checks against, so the
    // result is always a whole upload. A failed ASSERT here leaves only this helper, not the test
    // that called it.
    void put_all_parts(const UploadRow& upload) {
        for (std::int64_t n = 1; n <= part_count(upload.bytes); ++n) {
            ASSERT_TRUE(records_->put_part(upload.account_id, upload.id, {n, part_length(upload.bytes, n), kDigest}, kNow));
        }
    }

    QuotaCounters counters(const std::string& account = "account_a") { return *records_->counters(account); }

    // Members are destroyed in reverse order: the records go before the store they refer to, and
    // the store before the directory holding its database.
    testing::TempDir dir_;
    std::unique_ptr<Store> store_;
    std::unique_ptr<AssetRecords> records_;
};

TEST(PartDivision, FollowsTheEightMebibyteGrid) {
    struct Case {
        std::int64_t bytes, count, last;
    };
    // The sizes sit on the edges of the grid: one byte, exactly one part, one byte over, a size
    // with a partial end, and the maximum. 50,000,000 is five full parts, 41,943,040 bytes, and a
    // sixth of 8,056,960.
    for (const Case& c : {Case{1, 1, 1}, Case{8'388'608, 1, 8'388'608}, Case{8'388'609, 2, 1},
                          Case{50'000'000, 6, 8'056'960}, Case{536'870'912, 64, 8'388'608}}) {
        EXPECT_EQ(part_count(c.bytes), c.count) << c.bytes;
        EXPECT_EQ(part_length(c.bytes, c.count), c.last) << c.bytes;
        // One number past the last part has no length, even when the last part is full.
        EXPECT_EQ(part_length(c.bytes, c.count + 1), 0) << c.bytes;
    }
    // Parts are numbered from 1, so 0 is outside the file.
    EXPECT_EQ(part_length(10, 0), 0);
}

TEST_F(AssetRecordsTest, AReservationReplaysAndRefusesOtherBytesAndTheQuota) {
    const Reservation first = reserve("m1", 20'000'000);
    EXPECT_FALSE(first.replayed);
    EXPECT_EQ(first.upload.expires_at, kNow + kUploadLifetime);
    const Reservation again = reserve("m1", 20'000'000);
    EXPECT_TRUE(again.replayed);
    EXPECT_EQ(again.upload.id, first.upload.id);
    EXPECT_EQ(again.upload.asset_id, first.upload.asset_id);
    EXPECT_EQ(counters().reserved_bytes, 20'000'000) << "a replay reserves nothing more";

    // A single byte of difference is enough to make the same mutation id a conflict rather than a
    // replay.
    auto other = records_->reserve_upload("account_a", "m1", 20'000'001, kNow, system_random());
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error().text, "409 mutation_conflict");

    // 20 MB reserved of 100 MB: 80 MB more fit, one byte past does not.
    auto over = records_->reserve_upload("account_a", "m2", 80'000'001, kNow, system_random());
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().text, "413 quota_exceeded");
    // Fills the quota to the last byte, which passes because only going over it is refused. The
    // refused m2 has left nothing reserved, or this would not fit.
    reserve("m3", 80'000'000);
    EXPECT_EQ(counters().reserved_bytes, 100'000'000);

    // The same mutation id under another account is its own upload.
    EXPECT_NE(reserve("m1", 20'000'000, "account_b").upload.id, first.upload.id);
}

TEST_F(AssetRecordsTest, CompletionNeedsEveryPartMovesReservedToUsedAndRepeats) {
    // One byte more than a full part, so the upload needs two parts and the second holds a single
    // byte.
    const UploadRow upload = reserve("m1", 8'388'609).upload;
    ASSERT_TRUE(records_->put_part("account_a", upload.id, {1, 8'388'608, kDigest}, kNow));
    // One row is listed where part_count wants two. The refusal leaves the upload open, so the
    // missing part can still be added below.
    auto early = records_->begin_completion("account_a", upload.id, kNow);
    ASSERT_FALSE(early);
    EXPECT_EQ(early.error().text, "409 upload_incomplete");

    ASSERT_TRUE(records_->put_part("account_a", upload.id, {2, 1, kDigest}, kNow));
    auto completing = records_->begin_completion("account_a", upload.id, kNow);
    ASSERT_TRUE(completing);
    EXPECT_EQ(completing->state, UploadState::Completing);
    // The part is identical to the one already recorded and is refused all the same: once
    // completing, the list takes no writes.
    auto late_part = records_->put_part("account_a", upload.id, {2, 1, kDigest}, kNow);
    ASSERT_FALSE(late_part);
    EXPECT_EQ(late_part.error().text, "409 upload_not_open");

    auto asset = records_->finish_completion("account_a", upload.id, kNow);
    ASSERT_TRUE(asset);
    // The id promised at the reservation is the one the asset gets.
    EXPECT_EQ(asset->id, upload.asset_id);
    EXPECT_EQ(counters().reserved_bytes, 0);
    EXPECT_EQ(counters().used_bytes, 8'388'609);

    // Goes through the branch for completed uploads, which reads the stored asset instead of
    // inserting a second one.
    auto repeat = records_->finish_completion("account_a", upload.id, kNow);
    ASSERT_TRUE(repeat);
    EXPECT_EQ(repeat->id, asset->id);
    EXPECT_EQ(counters().used_bytes, 8'388'609) << "a repeat counts nothing twice";
    // The first step can be repeated too and reports Complete without moving the state back.
    EXPECT_EQ(records_->begin_completion("account_a", upload.id, kNow)->state, UploadState::Complete);

    // The totals are summed from the rows, the counters are kept by updates; after a completion
    // both must say 8,388,609 used and 0 reserved.
    const AssetTotals totals = *records_->totals("account_a");
    EXPECT_EQ(totals.completed_asset_bytes, 8'388'609);
    EXPECT_EQ(totals.open_upload_bytes, 0);
}

TEST_F(AssetRecordsTest, AbortAndExpiryReleaseTheReservationAndTheParts) {
    const UploadRow aborted = reserve("m1", 10).upload;
    put_all_parts(aborted);
    auto released = records_->abort_upload("account_a", aborted.id, kNow);
    ASSERT_TRUE(released);
    // Ten bytes make one part, and its row must come back although the table no longer has it.
    EXPECT_EQ(released->parts.size(), 1u);
    EXPECT_TRUE(records_->abort_upload("account_a", aborted.id, kNow)) << "a second abort is no error";
    EXPECT_EQ(records_->upload("account_a", aborted.id, kNow).value()->state, UploadState::Aborted);
    // A given-up upload answers 410, unlike a completing one, which answers 409.
    EXPECT_EQ(records_->put_part("account_a", aborted.id, {1, 10, kDigest}, kNow).error().text, "410 upload_gone");

    const UploadRow stale = reserve("m2", 20).upload;
    put_all_parts(stale);
    EXPECT_EQ(counters().reserved_bytes, 20);
    // One second before the end it is still open; at the end it is gone.
    EXPECT_EQ(records_->upload("account_a", stale.id, stale.expires_at - 1).value()->state, UploadState::Open);
    std::vector<ReleasedUpload> gone;
    // The lookup itself does the expiring: the same call that finds the row changes its state,
    // returns the bytes and fills `gone`.
    EXPECT_EQ(records_->upload("account_a", stale.id, stale.expires_at, &gone).value()->state, UploadState::Expired);
    ASSERT_EQ(gone.size(), 1u);
    EXPECT_EQ(gone[0].upload_id, stale.id);
    EXPECT_EQ(gone[0].parts.size(), 1u);
    EXPECT_EQ(counters().reserved_bytes, 0);
    // The part rows went with the reservation, so the list in `gone` is the only one left.
    EXPECT_TRUE(records_->parts(stale.id)->empty());
    EXPECT_EQ(records_->begin_completion("account_a", stale.id, stale.expires_at).error().text, "410 upload_gone");

    // A new reservation gives up the account's other stale uploads first.
    const UploadRow forgotten = reserve("m3", 30).upload;
    std::vector<ReleasedUpload> swept;
    // The time is the moment m3 runs out. Its 30 bytes are given back before the 5 of m4 are
    // reserved, so the counter ends at 5, not 35.
    ASSERT_TRUE(records_->reserve_upload("account_a", "m4", 5, forgotten.expires_at, system_random(), &swept));
    ASSERT_EQ(swept.size(), 1u);
    EXPECT_EQ(swept[0].upload_id, forgotten.id);
    EXPECT_EQ(counters().reserved_bytes, 5);
}

TEST_F(AssetRecordsTest, AnotherAccountSeesNoUploadOrAsset) {
    const UploadRow upload = reserve("m1", 10).upload;
    put_all_parts(upload);
    // Both steps are needed, since finish_completion refuses an upload that is still open.
    ASSERT_TRUE(records_->begin_completion("account_a", upload.id, kNow));
    ASSERT_TRUE(records_->finish_completion("account_a", upload.id, kNow));

    EXPECT_FALSE(records_->upload("account_b", upload.id, kNow).value());
    EXPECT_FALSE(records_->asset("account_b", upload.asset_id).value());
    // The same answer an unknown id gets, so account_b cannot tell that the upload exists.
    EXPECT_EQ(records_->put_part("account_b", upload.id, {1, 10, kDigest}, kNow).error().text, "404 not_found");
    EXPECT_EQ(records_->abort_upload("account_b", upload.id, kNow).error().text, "404 not_found");
    EXPECT_TRUE(records_->asset("account_a", upload.asset_id).value());

    // The commit's binding check, inside a caller's transaction.
    store_->with_connection([&](sqlite3* db) {
        // The static functions take the connection directly, which is how code already working on
        // it calls them without going through the store again.
        EXPECT_EQ(AssetRecords::completed_asset_bytes(db, "account_a", upload.asset_id).value(), 10);
        EXPECT_FALSE(AssetRecords::completed_asset_bytes(db, "account_b", upload.asset_id).value());
        EXPECT_TRUE(AssetRecords::add_used_bytes(db, "account_b", 7));
        return 0;
    });
    // The 7 bytes went straight to the counter with no asset behind them, so used_bytes can exceed
    // what the asset rows add up to.
    EXPECT_EQ(counters("account_b").used_bytes, 7);
}

}  // namespace
}  // namespace pw::service
