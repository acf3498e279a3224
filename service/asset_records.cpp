/*
 * Keeps uploads, their part lists and the finished assets as SQLite rows, and moves each account's
 * reserved and used byte counters along with them. An upload is reserved as open, collects part
 * rows, turns completing once the parts cover its length, and then becomes an asset; abort or
 * expiry ends it early. Methods that change rows do so in one write transaction on the store's
 * connection, so rows and counters change together. Expiry has no timer here: callers pass the
 * time in, and an overdue open upload is given up when a changing method meets it. Part files are
 * not touched; released part lists go back to the caller.
 */
#include "service/asset_records.h"

#include <utility>

#include "service/http_answer.h"
#include "service/store_sql.h"

namespace pw::service {
namespace {

using namespace store_sql;

// The limits repeat the header's: 536870912 bytes at most, in parts of 8388608, gives the 64 of
// part_number. A size of 0 or past the maximum is refused by the CHECK when the row is inserted.
// UNIQUE (account_id, mutation_id) allows one upload per mutation and account, and the unique
// upload_id in assets allows one asset per upload.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS uploads (
  id TEXT PRIMARY KEY,
  account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  mutation_id TEXT NOT NULL,
  asset_id TEXT NOT NULL UNIQUE,
  bytes INTEGER NOT NULL CHECK (bytes BETWEEN 1 AND 536870912),
  state TEXT NOT NULL CHECK (state IN ('open', 'completing', 'complete', 'aborted', 'expired')),
  created_at INTEGER NOT NULL,
  expires_at INTEGER NOT NULL,
  UNIQUE (account_id, mutation_id)
);
CREATE INDEX IF NOT EXISTS uploads_by_account ON uploads(account_id, state);
CREATE TABLE IF NOT EXISTS upload_parts (
  upload_id TEXT NOT NULL REFERENCES uploads(id) ON DELETE CASCADE,
  part_number INTEGER NOT NULL CHECK (part_number BETWEEN 1 AND 64),
  bytes INTEGER NOT NULL,
  sha256 TEXT NOT NULL,
  PRIMARY KEY (upload_id, part_number)
);
CREATE TABLE IF NOT EXISTS assets (
  id TEXT PRIMARY KEY,
  account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  upload_id TEXT NOT NULL UNIQUE REFERENCES uploads(id),
  bytes INTEGER NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS assets_by_account ON assets(account_id);
)sql";

// The order is a contract: read_upload picks columns by position and reserve_upload binds its
// INSERT values in the same order. A column added or moved here must change in both.
constexpr std::string_view kUploadColumns =
    "id, account_id, mutation_id, asset_id, bytes, state, created_at, expires_at";
// Same contract as above, between read_asset and the INSERT in finish_completion.
constexpr std::string_view kAssetColumns = "id, account_id, upload_id, bytes, created_at";

// The inverse of upload_state_text. Text it does not know falls through to Open, but the CHECK on
// uploads.state admits just the five known words, so a stored row reaches the last line with
// 'open'.
UploadState state_from_text(std::string_view text) {
    if (text == "completing") return UploadState::Completing;
    if (text == "complete") return UploadState::Complete;
    if (text == "aborted") return UploadState::Aborted;
    if (text == "expired") return UploadState::Expired;
    return UploadState::Open;
}

// The two final states in which an upload holds neither reserved bytes nor part rows, because
// release has removed both.
bool given_up(UploadState state) { return state == UploadState::Aborted || state == UploadState::Expired; }

// Copies the text columns into strings of their own, since SQLite's column memory lasts only until
// the statement steps on or ends.
UploadRow read_upload(const Statement& s) {
    return UploadRow{std::string(s.column_text(0)), std::string(s.column_text(1)), std::string(s.column_text(2)),
                     std::string(s.column_text(3)), s.column_int(4),               state_from_text(s.column_text(5)),
                     s.column_int(6),               s.column_int(7)};
}

AssetRow read_asset(const Statement& s) {
    return AssetRow{std::string(s.column_text(0)), std::string(s.column_text(1)), std::string(s.column_text(2)),
                    s.column_int(3), s.column_int(4)};
}

// Runs a query and turns each row into whatever type `read` returns, so one helper serves uploads,
// parts, assets and plain strings. A failing step returns its error at once and the rows read so
// far are dropped. No rows is an empty vector, not an error.
template <class Read, class... Args>
auto rows_of(sqlite3* db, std::string_view sql, Read read, const Args&... args)
    -> Result<std::vector<decltype(read(std::declval<const Statement&>()))>> {
    Statement statement = TRY(query(db, sql, args...));
    std::vector<decltype(read(std::declval<const Statement&>()))> rows;
    while (TRY(next(statement))) rows.push_back(read(statement));
    return rows;
}

// `where` is pasted into the SQL and must be a literal from this code with exactly two
// placeholders; the values themselves are bound. Both conditions in use pick a unique key, so the
// first row is also the only one.
Result<std::optional<UploadRow>> find_upload(sqlite3* db, std::string_view where, std::string_view a,
                                             std::string_view b) {
    auto rows = TRY(rows_of(db, "SELECT " + std::string(kUploadColumns) + " FROM uploads " + std::string(where),
                            read_upload, a, b));
    if (rows.empty()) return std::optional<UploadRow>();
    return std::optional<UploadRow>(std::move(rows.front()));
}

// The id alone would be enough to find the row. The account is in the condition so that another
// account's upload looks the same as one that does not exist.
Result<std::optional<UploadRow>> account_upload(sqlite3* db, std::string_view account_id, std::string_view id) {
    return find_upload(db, "WHERE account_id = ? AND id = ?", account_id, id);
}

// The ascending order matters to begin_completion, which compares each row's number with its place
// in the list.
Result<std::vector<PartRow>> part_rows(sqlite3* db, std::string_view upload_id) {
    return rows_of(
        db, "SELECT part_number, bytes, sha256 FROM upload_parts WHERE upload_id = ? ORDER BY part_number",
        [](const Statement& s) { return PartRow{s.column_int(0), s.column_int(1), std::string(s.column_text(2))}; },
        upload_id);
}

// Adds inside the UPDATE rather than writing back a value read earlier, so it builds on whatever
// the counter holds by then. A negative delta gives bytes back.
Result<void> add_reserved(sqlite3* db, std::string_view account_id, std::int64_t delta) {
    return run(db, "UPDATE accounts SET reserved_bytes = reserved_bytes + ? WHERE id = ?", delta, account_id);
}

Result<void> set_state(sqlite3* db, std::string_view upload_id, UploadState state) {
    return run(db, "UPDATE uploads SET state = ? WHERE id = ?", upload_state_text(state), upload_id);
}

// Gives the upload up: its reservation back, its part rows gone (the files
// are the caller's to remove, after the commit).
Result<ReleasedUpload> release(sqlite3* db, UploadRow& row, UploadState to) {
    // The part list has to be read before the DELETE below, or the caller would get an empty list
    // and not know which files to remove.
    ReleasedUpload released{row.id, TRY(part_rows(db, row.id))};
    // Only these two states still hold a reservation. For a completed upload the bytes have
    // already moved to used_bytes, and for a given-up one they have been returned, so subtracting
    // again would push the counter too low.
    if (row.state == UploadState::Open || row.state == UploadState::Completing) {
        TRY(add_reserved(db, row.account_id, -row.bytes));
    }
    TRY(run(db, "DELETE FROM upload_parts WHERE upload_id = ?", row.id));
    TRY(set_state(db, row.id, to));
    // Keeps the caller's copy in step with the table: put_part, begin_completion and abort_upload
    // test row.state right after an expiry.
    row.state = to;
    return released;
}

// The end itself counts as expired: an upload made at 1,800,000,000 expires at 1,800,086,400, is
// open at 1,800,086,399 and due one second later. A completing upload is never due, so it cannot
// expire between the two completion steps; it keeps its reservation until it is finished or
// aborted.
bool is_due(const UploadRow& row, std::int64_t now) { return row.state == UploadState::Open && row.expires_at <= now; }

// Does nothing for a row that is not due. With a null `released` the upload is given up all the
// same, but its part list is not handed on.
Result<void> expire_if_due(sqlite3* db, UploadRow& row, std::int64_t now, std::vector<ReleasedUpload>* released) {
    if (!is_due(row, now)) return {};
    ReleasedUpload gone = TRY(release(db, row, UploadState::Expired));
    if (released) released->push_back(std::move(gone));
    return {};
}

Result<void> expire_account_uploads(sqlite3* db, std::string_view account_id, std::int64_t now,
                                    std::vector<ReleasedUpload>* released) {
    // The SQL condition is the same test as is_due, so a row selected here also passes there. The
    // rows are collected before the loop so that no SELECT is still stepping over uploads while
    // release updates that table.
    auto due = TRY(rows_of(db,
                           "SELECT " + std::string(kUploadColumns) +
                               " FROM uploads WHERE account_id = ? AND state = 'open' AND expires_at <= ?",
                           read_upload, account_id, now));
    for (auto& row : due) TRY(expire_if_due(db, row, now, released));
    return {};
}

// The upload, expired on the way when its time ran out; "404 not_found"
// when the account has none of that id.
Result<UploadRow> live_upload(sqlite3* db, std::string_view account_id, std::string_view upload_id, std::int64_t now,
                              std::vector<ReleasedUpload>* released) {
    auto row = TRY(account_upload(db, account_id, upload_id));
    if (!row) return fail_with(404, "not_found");
    TRY(expire_if_due(db, *row, now, released));
    return std::move(*row);
}

// At most one row can match because assets.upload_id is unique.
Result<std::optional<AssetRow>> asset_of_upload(sqlite3* db, std::string_view upload_id) {
    auto rows = TRY(rows_of(db, "SELECT " + std::string(kAssetColumns) + " FROM assets WHERE upload_id = ?",
                            read_asset, upload_id));
    if (rows.empty()) return std::optional<AssetRow>();
    return std::optional<AssetRow>(std::move(rows.front()));
}

}  // namespace

// Shifting by 23 divides by 8,388,608 and the mask finds a remainder, which adds one shorter part.
// For 8,388,609 bytes that is 1 + 1 = 2 parts. The shift and kPartBytes must change together, and
// the mask works only while kPartBytes is a power of two.
std::int64_t part_count(std::int64_t bytes) {
    if (bytes <= 0) return 0;
    return (bytes >> 23) + ((bytes & (kPartBytes - 1)) != 0 ? 1 : 0);
}

std::int64_t part_length(std::int64_t bytes, std::int64_t part_number) {
    // With numbers outside the grid gone, `start` lies below `bytes`, so the result is at least 1.
    if (part_number < 1 || part_number > part_count(bytes)) return 0;
    const std::int64_t start = (part_number - 1) * kPartBytes;
    // Every part but the last is full. Part 6 of 50,000,000 bytes starts at 41,943,040, which
    // leaves 8,056,960.
    return std::min(kPartBytes, bytes - start);
}

// These words are stored in uploads.state and also appear in the CHECK and in several queries, so
// a changed spelling has to change there and in state_from_text too.
std::string_view upload_state_text(UploadState state) {
    switch (state) {
        case UploadState::Open: return "open";
        case UploadState::Completing: return "completing";
        case UploadState::Complete: return "complete";
        case UploadState::Aborted: return "aborted";
        case UploadState::Expired: return "expired";
    }
    // Reached only by a value that is none of the enumerators.
    return "open";
}

// IF NOT EXISTS makes this harmless on a database that already has the tables. The records keep a
// reference to the store, so the store must outlive them.
Result<std::unique_ptr<AssetRecords>> AssetRecords::open(Store& store) {
    TRY(store.with_connection([](sqlite3* db) { return or_store_failed(sqlite_exec(db, kSchema)); }));
    return std::unique_ptr<AssetRecords>(new AssetRecords(store));
}

Result<Reservation> AssetRecords::reserve_upload(std::string_view account_id, std::string_view mutation_id,
                                                 std::int64_t bytes, std::int64_t now, RandomSource& random,
                                                 std::vector<ReleasedUpload>* released, bool asset_is_upload) {
    return store_.with_connection([&](sqlite3* db) -> Result<Reservation> {
        Transaction tx = TRY(begin_write(db));
        // Comes first so that bytes held by overdue uploads are free again before the quota is
        // checked.
        TRY(expire_account_uploads(db, account_id, now, released));
        // Looked up before the quota check, so repeating a request still works when its own
        // reservation has filled the quota. The earlier row is returned whatever its state, which
        // may be complete, aborted or expired.
        if (auto earlier = TRY(find_upload(db, "WHERE account_id = ? AND mutation_id = ?", account_id, mutation_id))) {
            if (earlier->bytes != bytes) return fail_with(409, "mutation_conflict");
            TRY(commit(tx));
            return Reservation{std::move(*earlier), true};
        }
        const QuotaCounters c = TRY(counters(db, account_id));
        // Landing exactly on the quota is allowed. With a quota of 100,000,000 and 20,000,000
        // reserved, 80,000,000 more fits and 80,000,001 does not.
        if (c.used_bytes + c.reserved_bytes + bytes > c.quota_bytes) return fail_with(413, "quota_exceeded");
        // The asset's id is drawn now, long before the asset exists, so it is known from the
        // reservation on and finish_completion only has to use it.
        UploadRow row{random_uuid_v4(random), std::string(account_id), std::string(mutation_id),
                      random_uuid_v4(random), bytes, UploadState::Open, now, now + kUploadLifetime};
        if (asset_is_upload) row.asset_id = row.id;
        TRY(run(db,
                "INSERT INTO uploads (" + std::string(kUploadColumns) + ") VALUES (?, ?, ?, ?, ?, ?, ?, ?)", row.id,
                row.account_id, row.mutation_id, row.asset_id, row.bytes, upload_state_text(row.state),
                row.created_at, row.expires_at));
        // In the same transaction as the INSERT, so that reserved_bytes stays the sum of the open
        // and completing uploads.
        TRY(add_reserved(db, account_id, bytes));
        TRY(commit(tx));
        return Reservation{std::move(row), false};
    });
}

Result<std::optional<UploadRow>> AssetRecords::upload(std::string_view account_id, std::string_view upload_id,
                                                      std::int64_t now, std::vector<ReleasedUpload>* released) {
    return store_.with_connection([&](sqlite3* db) -> Result<std::optional<UploadRow>> {
        // A lookup that needs a write transaction, because it may expire the row it finds. Unlike
        // live_upload it answers an absent upload with an empty optional, not a 404.
        Transaction tx = TRY(begin_write(db));
        auto row = TRY(account_upload(db, account_id, upload_id));
        if (row) TRY(expire_if_due(db, *row, now, released));
        TRY(commit(tx));
        return row;
    });
}

Result<std::vector<ReleasedUpload>> AssetRecords::expire_due_uploads(std::string_view account_id, std::int64_t now) {
    return store_.with_connection([&](sqlite3* db) -> Result<std::vector<ReleasedUpload>> {
        Transaction tx = TRY(begin_write(db));
        std::vector<ReleasedUpload> released;
        TRY(expire_account_uploads(db, account_id, now, &released));
        TRY(commit(tx));
        return released;
    });
}

// Only lists accounts and changes nothing; its condition matches is_due, so each one has work for
// expire_due_uploads at the same `now`.
Result<std::vector<std::string>> AssetRecords::accounts_with_due_uploads(std::int64_t now) {
    return store_.with_connection([&](sqlite3* db) -> Result<std::vector<std::string>> {
        Statement s = TRY(query(db, "SELECT DISTINCT account_id FROM uploads WHERE state = 'open' AND expires_at <= ?",
                                now));
        std::vector<std::string> accounts;
        while (TRY(next(s))) accounts.emplace_back(s.column_text(0));
        return accounts;
    });
}

// An unknown or given-up upload gives an empty list, not an error.
Result<std::vector<PartRow>> AssetRecords::parts(std::string_view upload_id) {
    return store_.with_connection([&](sqlite3* db) { return part_rows(db, upload_id); });
}

Result<void> AssetRecords::put_part(std::string_view account_id, std::string_view upload_id, const PartRow& part,
                                    std::int64_t now) {
    return store_.with_connection([&](sqlite3* db) -> Result<void> {
        Transaction tx = TRY(begin_write(db));
        const UploadRow row = TRY(live_upload(db, account_id, upload_id, now, nullptr));
        if (given_up(row.state)) {
            TRY(commit(tx));  // an expiry found on the way stays
            return fail_with(410, "upload_gone");
        }
        // Completing or complete: the part list is fixed by now. Nothing has been written on this
        // path, so there is nothing to commit.
        if (row.state != UploadState::Open) return fail_with(409, "upload_not_open");
        // A part sent again replaces the length and digest of its row, so a retry leaves one row
        // per number. The length is stored as given and is first compared with the grid in
        // begin_completion.
        TRY(run(db,
                "INSERT INTO upload_parts (upload_id, part_number, bytes, sha256) VALUES (?, ?, ?, ?) "
                "ON CONFLICT (upload_id, part_number) DO UPDATE SET bytes = excluded.bytes, sha256 = excluded.sha256",
                upload_id, part.part_number, part.bytes, part.sha256));
        return commit(tx);
    });
}

Result<UploadRow> AssetRecords::begin_completion(std::string_view account_id, std::string_view upload_id,
                                                 std::int64_t now) {
    return store_.with_connection([&](sqlite3* db) -> Result<UploadRow> {
        Transaction tx = TRY(begin_write(db));
        UploadRow row = TRY(live_upload(db, account_id, upload_id, now, nullptr));
        if (given_up(row.state)) {
            TRY(commit(tx));
            return fail_with(410, "upload_gone");
        }
        // An upload already completing or complete is returned as it stands, which lets a caller
        // repeat this step and go on to finish_completion.
        if (row.state != UploadState::Open) return row;
        const auto parts = TRY(part_rows(db, row.id));
        const std::int64_t wanted = part_count(row.bytes);
        // The rows come sorted with unique numbers, so the right count with number i + 1 at each
        // index i means no gap and no extra part. For 8,388,609 bytes the list must be part 1 with
        // 8,388,608 bytes and part 2 with 1.
        bool whole = std::int64_t(parts.size()) == wanted;
        for (std::size_t i = 0; whole && i < parts.size(); ++i) {
            whole = parts[i].part_number == std::int64_t(i + 1) &&
                    parts[i].bytes == part_length(row.bytes, parts[i].part_number);
        }
        if (!whole) return fail_with(409, "upload_incomplete");
        TRY(set_state(db, row.id, UploadState::Completing));
        TRY(commit(tx));
        row.state = UploadState::Completing;
        return row;
    });
}

Result<AssetRow> AssetRecords::finish_completion(std::string_view account_id, std::string_view upload_id,
                                                 std::int64_t now) {
    return store_.with_connection([&](sqlite3* db) -> Result<AssetRow> {
        Transaction tx = TRY(begin_write(db));
        const UploadRow row = TRY(live_upload(db, account_id, upload_id, now, nullptr));
        if (given_up(row.state)) return fail_with(410, "upload_gone");
        // Still open means begin_completion has not accepted the parts, so no asset may be made
        // from them.
        if (row.state == UploadState::Open) return fail_with(409, "upload_incomplete");
        // A repeat answers with the stored asset and leaves the counters alone, so the bytes are
        // not counted twice.
        if (row.state == UploadState::Complete) {
            auto made = TRY(asset_of_upload(db, row.id));
            if (!made) return fail("store_failed");
            return std::move(*made);
        }
        // created_at is the time of completion, not that of the reservation.
        AssetRow asset{row.asset_id, row.account_id, row.id, row.bytes, now};
        TRY(run(db, "INSERT INTO assets (" + std::string(kAssetColumns) + ") VALUES (?, ?, ?, ?, ?)", asset.id,
                asset.account_id, asset.upload_id, asset.bytes, asset.created_at));
        // The same amount leaves reserved and enters used, so their sum, which the quota check
        // looks at, does not change.
        TRY(add_reserved(db, account_id, -row.bytes));
        TRY(add_used_bytes(db, account_id, row.bytes));
        TRY(set_state(db, row.id, UploadState::Complete));
        TRY(commit(tx));
        return asset;
    });
}

Result<ReleasedUpload> AssetRecords::abort_upload(std::string_view account_id, std::string_view upload_id,
                                                  std::int64_t now) {
    return store_.with_connection([&](sqlite3* db) -> Result<ReleasedUpload> {
        Transaction tx = TRY(begin_write(db));
        // Catches an upload that runs out during this very call. It ends as expired rather than
        // aborted, but its parts still reach the caller.
        std::vector<ReleasedUpload> expired;
        UploadRow row = TRY(live_upload(db, account_id, upload_id, now, &expired));
        if (row.state == UploadState::Complete) return fail_with(409, "upload_complete");
        // What an upload given up earlier gets: its id and no parts, because they were handed out
        // when it was released.
        ReleasedUpload released{row.id, {}};
        if (!expired.empty()) {
            released = std::move(expired.front());
        } else if (!given_up(row.state)) {
            released = TRY(release(db, row, UploadState::Aborted));
        }
        TRY(commit(tx));
        return released;
    });
}

Result<std::optional<AssetRow>> AssetRecords::asset(std::string_view account_id, std::string_view asset_id) {
    return store_.with_connection([&](sqlite3* db) -> Result<std::optional<AssetRow>> {
        auto rows = TRY(rows_of(db,
                                "SELECT " + std::string(kAssetColumns) + " FROM assets WHERE account_id = ? AND id = ?",
                                read_asset, account_id, asset_id));
        if (rows.empty()) return std::optional<AssetRow>();
        return std::optional<AssetRow>(std::move(rows.front()));
    });
}

Result<QuotaCounters> AssetRecords::counters(std::string_view account_id) {
    return store_.with_connection([&](sqlite3* db) { return counters(db, account_id); });
}

Result<AssetTotals> AssetRecords::totals(std::string_view account_id) {
    return store_.with_connection([&](sqlite3* db) -> Result<AssetTotals> {
        // One read transaction around both sums, so that an upload completing in between cannot be
        // missed or counted in both.
        Transaction tx = TRY(begin_read(db));
        // sum over no rows is NULL, which coalesce turns into 0. An aggregate without GROUP BY
        // yields one row in any case, so the result of next is not tested.
        Statement used = TRY(query(db, "SELECT coalesce(sum(bytes), 0) FROM assets WHERE account_id = ?", account_id));
        TRY(next(used));
        Statement open = TRY(query(
            db, "SELECT coalesce(sum(bytes), 0) FROM uploads WHERE account_id = ? AND state IN ('open', 'completing')",
            account_id));
        TRY(next(open));
        return AssetTotals{used.column_int(0), open.column_int(0)};
    });
}

// Includes uploads in every state, the given-up ones too, since their rows stay in the table.
Result<std::vector<UploadRow>> AssetRecords::uploads_of(std::string_view account_id) {
    return store_.with_connection([&](sqlite3* db) {
        return rows_of(db, "SELECT " + std::string(kUploadColumns) + " FROM uploads WHERE account_id = ? ORDER BY id",
                       read_upload, account_id);
    });
}

Result<std::vector<AssetRow>> AssetRecords::assets_of(std::string_view account_id) {
    return store_.with_connection([&](sqlite3* db) {
        return rows_of(db, "SELECT " + std::string(kAssetColumns) + " FROM assets WHERE account_id = ? ORDER BY id",
                       read_asset, account_id);
    });
}

// Complete uploads are included because an asset has no bytes of its own: they stay in the parts
// of the upload it came from.
Result<std::vector<std::string>> AssetRecords::kept_part_names() {
    return store_.with_connection([&](sqlite3* db) {
        return rows_of(
            db,
            "SELECT p.upload_id || '/' || p.part_number || '-' || p.sha256 FROM upload_parts p JOIN uploads u ON "
            "u.id = p.upload_id WHERE u.state IN ('open', 'completing', 'complete')",
            [](const Statement& s) { return std::string(s.column_text(0)); });
    });
}

// Opens no transaction, so it reads within the one the caller holds. An asset of another account
// gives the same empty result as an unknown id.
Result<std::optional<std::int64_t>> AssetRecords::completed_asset_bytes(sqlite3* db, std::string_view account_id,
                                                                        std::string_view asset_id) {
    Statement statement = TRY(query(db, "SELECT bytes FROM assets WHERE account_id = ? AND id = ?", account_id, asset_id));
    if (!TRY(next(statement))) return std::optional<std::int64_t>();
    return std::optional<std::int64_t>(statement.column_int(0));
}

// reserve_upload calls this inside its own transaction and so sees the bytes its expiry pass has
// just freed. An unknown account is a 404.
Result<QuotaCounters> AssetRecords::counters(sqlite3* db, std::string_view account_id) {
    Statement statement =
        TRY(query(db, "SELECT quota_bytes, used_bytes, reserved_bytes FROM accounts WHERE id = ?", account_id));
    if (!TRY(next(statement))) return fail_with(404, "not_found");
    return QuotaCounters{statement.column_int(0), statement.column_int(1), statement.column_int(2)};
}

Result<void> AssetRecords::add_used_bytes(sqlite3* db, std::string_view account_id, std::int64_t delta) {
    return run(db, "UPDATE accounts SET used_bytes = used_bytes + ? WHERE id = ?", delta, account_id);
}

}  // namespace pw::service
