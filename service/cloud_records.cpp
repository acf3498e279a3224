/*
 * Keeps each account's canvases in SQLite: a head revision, older revisions as history, receipts
 * for repeated commits and a feed of changes. A commit runs in one write transaction that looks
 * for a receipt, checks preconditions, assets and quota, prunes expired history, and then stores
 * the new state. Trimming and removal prune revisions too; each path sums the bytes before
 * deleting and adjusts the account's used bytes in the same transaction. Pruned ids are
 * remembered, so the audit can tell intended deletion from loss. Opening creates or migrates the
 * tables, which the other methods rely on.
 */
#include "service/cloud_records.h"

#include <utility>

#include "cloud/outbox/outbox_json.h"
#include "service/asset_records.h"
#include "service/http_answer.h"
#include "service/store_sql.h"

namespace pw::service {
namespace {

using namespace store_sql;

// Each statement says IF NOT EXISTS, so the script can run at every open and leave existing rows
// alone. AUTOINCREMENT keeps changes.seq from reusing a number even after rows are deleted, so a
// reader's position never points at a different change. The presence of pruned_revisions also
// tells create_tables that history is already counted.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS canvases (
  account_id TEXT NOT NULL,
  id TEXT NOT NULL,
  head_revision TEXT NOT NULL,
  name TEXT NOT NULL,
  updated_at INTEGER NOT NULL,
  removed INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (account_id, id)
);
CREATE TABLE IF NOT EXISTS revisions (
  revision TEXT PRIMARY KEY,
  canvas_id TEXT NOT NULL,
  account_id TEXT NOT NULL,
  mutation_id TEXT NOT NULL,
  manifest TEXT NOT NULL,
  manifest_bytes INTEGER NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS revisions_by_account ON revisions(account_id, canvas_id);
-- The history sweep reads only this: a manifest is never read to find its age.
CREATE INDEX IF NOT EXISTS revisions_by_age ON revisions(created_at, account_id, canvas_id, revision, manifest_bytes);
CREATE TABLE IF NOT EXISTS mutations (
  account_id TEXT NOT NULL,
  mutation_id TEXT NOT NULL,
  operation TEXT NOT NULL,
  canvas_id TEXT NOT NULL,
  result_id TEXT NOT NULL,
  body_digest TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  PRIMARY KEY (account_id, mutation_id)
);
CREATE TABLE IF NOT EXISTS changes (
  seq INTEGER PRIMARY KEY AUTOINCREMENT,
  account_id TEXT NOT NULL,
  canvas_id TEXT NOT NULL,
  revision TEXT NOT NULL,
  mutation_id TEXT NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS changes_by_account ON changes(account_id, seq);
CREATE TABLE IF NOT EXISTS pruned_revisions (
  account_id TEXT NOT NULL,
  revision TEXT NOT NULL,
  PRIMARY KEY (account_id, revision)
);
CREATE TABLE IF NOT EXISTS collaborations (
  account_id TEXT NOT NULL,
  token TEXT NOT NULL,
  canvas_id TEXT NOT NULL,
  name TEXT NOT NULL,
  owner_name TEXT NOT NULL,
  updated_at INTEGER NOT NULL,
  first_edited_at INTEGER NOT NULL,
  PRIMARY KEY (account_id, token)
);
)sql";

// Files written before canvas ids were the account's own keep one canvas
// per id across accounts; each canvas keeps its owner and rows as they are.
constexpr const char* kCanvasesPerAccount = R"sql(
CREATE TABLE canvases_per_account (
  account_id TEXT NOT NULL,
  id TEXT NOT NULL,
  head_revision TEXT NOT NULL,
  name TEXT NOT NULL,
  updated_at INTEGER NOT NULL,
  removed INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (account_id, id)
);
INSERT INTO canvases_per_account (account_id, id, head_revision, name, updated_at, removed)
  SELECT account_id, id, head_revision, name, updated_at, removed FROM canvases;
DROP TABLE canvases;
ALTER TABLE canvases_per_account RENAME TO canvases;
)sql";

Result<bool> canvas_ids_are_global(sqlite3* db) {
    Statement s = TRY(query(db, "SELECT pk FROM pragma_table_info('canvases') WHERE name = 'account_id'"));
    return TRY(next(s)) && s.column_int(0) == 0;
}

// SQLite cannot change a primary key in place, so the rows move to a new table that takes over the
// old name. Copy, drop and rename share one transaction, so a failure midway is not committed.
// Once done, account_id is in the key and later opens return at the first line.
Result<void> key_canvases_by_account(sqlite3* db) {
    if (!TRY(canvas_ids_are_global(db))) return {};
    Transaction tx = TRY(begin_write(db));
    TRY(or_store_failed(sqlite_exec(db, kCanvasesPerAccount)));
    return store_sql::commit(tx);
}

// Files from before history counted: the kept revisions besides the heads
// start to count, and removed canvases keep only their heads.
constexpr const char* kCountHistory = R"sql(
UPDATE accounts SET used_bytes = used_bytes + (
  SELECT coalesce(sum(r.manifest_bytes), 0) FROM revisions r
  JOIN canvases c ON c.account_id = r.account_id AND c.id = r.canvas_id
  WHERE r.account_id = accounts.id AND c.removed = 0 AND r.revision <> c.head_revision);
INSERT OR IGNORE INTO pruned_revisions (account_id, revision)
  SELECT r.account_id, r.revision FROM revisions r
  JOIN canvases c ON c.account_id = r.account_id AND c.id = r.canvas_id
  WHERE c.removed = 1 AND r.revision <> c.head_revision;
DELETE FROM revisions WHERE revision IN (SELECT revision FROM pruned_revisions);
)sql";

Result<bool> table_exists(sqlite3* db, std::string_view name) {
    Statement s = TRY(query(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?", name));
    return TRY(next(s));
}

Result<void> create_tables(sqlite3* db) {
    // Has to be asked before kSchema runs, which creates both tables and would make the answer
    // false. A new file has no canvases table and so nothing to count; an older one has canvases
    // but no pruned_revisions.
    const bool uncounted_history = TRY(table_exists(db, "canvases")) && !TRY(table_exists(db, "pruned_revisions"));
    Transaction tx = TRY(begin_write(db));
    TRY(or_store_failed(sqlite_exec(db, kSchema)));
    // Shares the transaction with the schema: if pruned_revisions were committed alone, the next
    // open would take the history as counted and skip this for good. Within the script, history of
    // unremoved canvases is added to used_bytes, while that of removed ones is deleted without any
    // subtraction because it was never counted.
    if (uncounted_history) TRY(or_store_failed(sqlite_exec(db, kCountHistory)));
    TRY(store_sql::commit(tx));
    // Comes after the commit because it begins a write transaction of its own. In a new file the
    // table already has the right key and nothing happens.
    return key_canvases_by_account(db);
}

constexpr std::string_view kCommitOperation = "commit_manifest";

// What a commit leaves for its own retries: revision comes from the result_id column, and
// body_digest tells a true repeat from a different request under the same mutation id.
struct StoredReceipt {
    std::string canvas_id;
    std::string revision;
    std::string body_digest;
};

// The primary key covers account and mutation id, so there is at most one row. An empty optional
// means this account has no commit recorded under the id; another account's use of the same id is
// not seen.
Result<std::optional<StoredReceipt>> stored_receipt(sqlite3* db, std::string_view account_id,
                                                    std::string_view mutation_id) {
    Statement s = TRY(query(db,
                            "SELECT canvas_id, result_id, body_digest FROM mutations "
                            "WHERE account_id = ? AND mutation_id = ? AND operation = ?",
                            account_id, mutation_id, kCommitOperation));
    if (!TRY(next(s))) return std::optional<StoredReceipt>();
    return StoredReceipt{std::string(s.column_text(0)), std::string(s.column_text(1)), std::string(s.column_text(2))};
}

struct CanvasState {
    std::string head;
    bool removed = false;
    std::int64_t head_bytes = 0;
};

// An empty optional means the account has no row for the canvas; a removed canvas still comes
// back, with its flag set, so that callers can tell the two apart. The LEFT JOIN keeps a canvas
// whose head revision is not stored, which an inner join would make look absent.
Result<std::optional<CanvasState>> canvas_state(sqlite3* db, std::string_view account_id,
                                                std::string_view canvas_id) {
    Statement s = TRY(query(db,
                            "SELECT c.head_revision, c.removed, coalesce(r.manifest_bytes, 0) "
                            "FROM canvases c LEFT JOIN revisions r ON r.revision = c.head_revision "
                            "WHERE c.account_id = ? AND c.id = ?",
                            account_id, canvas_id));
    if (!TRY(next(s))) return std::optional<CanvasState>();
    return CanvasState{std::string(s.column_text(0)), s.column_int(1) != 0, s.column_int(2)};
}

// A canvas's stored revisions other than the head, older than the
// account's history: what the next commit lets go.
constexpr const char* kExpiredRevisions =
    "FROM revisions WHERE account_id = ? AND canvas_id = ? AND revision <> ? AND created_at < "
    "  ? - 86400 * (SELECT history_days FROM accounts WHERE id = revisions.account_id)";

Result<std::int64_t> expired_bytes(sqlite3* db, const CommitRequest& r, std::string_view head) {
    Statement s = TRY(query(db, std::string("SELECT coalesce(sum(manifest_bytes), 0) ") + kExpiredRevisions,
                            r.account_id, r.canvas_id, head, r.now));
    // A sum without GROUP BY yields one row even when nothing matches, and coalesce turns its null
    // into 0, so the row needs no check for presence.
    TRY(next(s));
    return s.column_int(0);
}

// Receipts and changes stay: a replay still answers its receipt, and the
// audit knows the revision went on purpose.
template <class... Args>
Result<void> prune_revisions(sqlite3* db, std::string_view selection, const Args&... args) {
    // selection is SQL text starting at FROM and serves both statements, so args must fit its
    // placeholders in order. The ids are noted first, because the DELETE removes the rows they are
    // read from. Byte counts are not touched here: callers sum the bytes beforehand, adjust the
    // account themselves, and hold the transaction that binds it all.
    const std::string where(selection);
    TRY(run(db, "INSERT OR IGNORE INTO pruned_revisions (account_id, revision) SELECT account_id, revision " + where,
            args...));
    return run(db, "DELETE " + where, args...);
}

// Every account's revisions past its history, heads aside: what the
// service's own sweep lets go. The first bound is the shortest history of
// any account, so that the age index narrows the search.
constexpr const char* kExpiredHistory =
    "FROM revisions WHERE created_at < ? - 86400 * (SELECT coalesce(min(history_days), 0) FROM accounts) "
    "AND created_at < ? - 86400 * (SELECT history_days FROM accounts WHERE id = revisions.account_id) "
    "AND NOT EXISTS (SELECT 1 FROM canvases c WHERE c.account_id = revisions.account_id "
    "  AND c.id = revisions.canvas_id AND c.head_revision = revisions.revision)";

// If-None-Match is accepted only as "*", meaning the canvas must not exist yet; If-Match needs an
// existing canvas whose head has that etag. A request with both fails with 412 either way, since
// one demands a canvas and the other demands none.
Result<void> check_preconditions(const CommitPreconditions& p, const std::optional<CanvasState>& canvas) {
    if (!p.if_match && !p.if_none_match) return fail_with(428, "precondition_required");
    if (p.if_none_match && (*p.if_none_match != "*" || canvas)) return fail_with(412, "precondition_failed");
    if (p.if_match && (!canvas || *p.if_match != etag_of(canvas->head))) return fail_with(412, "precondition_failed");
    return {};
}

// A live room that takes edits owns the canvas: a commit would be lost
// under the room's next pause. A paused room leaves the canvas to commits.
Result<bool> has_live_room(sqlite3* db, std::string_view account_id, std::string_view canvas_id) {
    // live_rooms is not among the tables kSchema creates, and SQLite refuses to prepare a query on
    // a missing table. Without the table there can be no room.
    if (!TRY(table_exists(db, "live_rooms"))) return false;
    Statement s = TRY(query(db, "SELECT 1 FROM live_rooms WHERE account_id = ? AND canvas_id = ? AND live = 1",
                            account_id, canvas_id));
    return TRY(next(s));
}

Result<void> check_bindings(sqlite3* db, const CommitRequest& request, const CheckedManifest& manifest) {
    for (const auto& binding : manifest.bindings) {
        const auto bytes = TRY(AssetRecords::completed_asset_bytes(db, request.account_id, binding.asset_id));
        // The asset must be complete for this same account and have exactly the size the manifest
        // claims; an absent size counts as a mismatch.
        if (!bytes || *bytes != binding.bytes) return fail_with(422, "invalid_asset_binding");
    }
    return {};
}

Result<void> check_quota(sqlite3* db, std::string_view account_id, std::int64_t growth) {
    // A commit that frees at least as much as it adds passes even when the account is already over
    // its quota, so such an account can still save smaller work.
    if (growth <= 0) return {};
    const QuotaCounters c = TRY(AssetRecords::counters(db, account_id));
    // Space reserved but not yet used counts as taken. With a quota of 100, 90 used and 5
    // reserved, growth of 5 fits exactly and growth of 6 is refused.
    if (c.used_bytes + c.reserved_bytes + growth > c.quota_bytes) return fail_with(413, "quota_exceeded");
    return {};
}

// Relies on the transaction held by commit_in, so revision, head, receipt, change and byte count
// appear together or not at all. growth is the net figure after pruning and may be negative.
Result<void> store_commit(sqlite3* db, const CommitRequest& r, const CheckedManifest& manifest, bool exists,
                          std::int64_t growth) {
    const auto bytes = std::int64_t(manifest.text.size());
    TRY(run(db,
            "INSERT INTO revisions (revision, canvas_id, account_id, mutation_id, manifest, manifest_bytes, "
            "created_at) VALUES (?, ?, ?, ?, ?, ?, ?)",
            r.new_revision, r.canvas_id, r.account_id, r.mutation_id, manifest.text, bytes, r.now));
    // The update leaves the removed flag alone, which is enough because commit_in has already
    // turned removed canvases away. Updating instead of replacing the row keeps one row per
    // account and canvas.
    if (exists) {
        TRY(run(db, "UPDATE canvases SET head_revision = ?, name = ?, updated_at = ? WHERE account_id = ? AND id = ?",
                r.new_revision, manifest.name, r.now, r.account_id, r.canvas_id));
    } else {
        TRY(run(db,
                "INSERT INTO canvases (id, account_id, head_revision, name, updated_at) VALUES (?, ?, ?, ?, ?)",
                r.canvas_id, r.account_id, r.new_revision, manifest.name, r.now));
    }
    TRY(run(db,
            "INSERT INTO mutations (account_id, mutation_id, operation, canvas_id, result_id, body_digest, "
            "created_at) VALUES (?, ?, ?, ?, ?, ?, ?)",
            r.account_id, r.mutation_id, kCommitOperation, r.canvas_id, r.new_revision, r.body_digest, r.now));
    TRY(run(db,
            "INSERT INTO changes (account_id, canvas_id, revision, mutation_id, created_at) VALUES (?, ?, ?, ?, ?)",
            r.account_id, r.canvas_id, r.new_revision, r.mutation_id, r.now));
    return AssetRecords::add_used_bytes(db, r.account_id, growth);
}

Result<CommitReceipt> commit_in(sqlite3* db, const CommitRequest& r) {
    // The transaction opens before the first read, so no other writer can move the head between
    // the checks and the store.
    Transaction tx = TRY(begin_write(db));
    // Looked up before any precondition: the first run moved the head, so a retry with the same
    // If-Match would otherwise get 412 instead of its receipt. For the same reason a retry is
    // still answered after the canvas was removed. A known id with another canvas or body is a
    // conflict, not a repeat.
    if (const auto receipt = TRY(stored_receipt(db, r.account_id, r.mutation_id))) {
        if (receipt->canvas_id != r.canvas_id || receipt->body_digest != r.body_digest) {
            return fail_with(409, "mutation_conflict");
        }
        return CommitReceipt{r.canvas_id, r.mutation_id, receipt->revision, true};
    }
    const auto canvas = TRY(canvas_state(db, r.account_id, r.canvas_id));
    if (canvas && canvas->removed) return fail_with(410, "canvas_removed");
    if (canvas && TRY(has_live_room(db, r.account_id, r.canvas_id))) return fail_with(412, "live_conflict");
    TRY(check_preconditions(r.preconditions, canvas));
    const std::optional<std::string> expected_base =
        r.preconditions.if_match && canvas ? std::optional<std::string>(canvas->head) : std::nullopt;
    // The body must name the same base as the header. With If-Match on head r7, base_revision must
    // be r7; when the canvas is being created, it must be absent.
    if (r.base_revision != expected_base) return fail_with(400, "invalid_base_revision");
    // The request may carry a manifest that failed its checks. Its error is reported only here, so
    // a repeat, a removed canvas or a stale base is answered first.
    if (!r.manifest) return tl::unexpected(r.manifest.error());
    const CheckedManifest& manifest = *r.manifest;
    TRY(check_bindings(db, r, manifest));
    // The old head stays as history; what the history no longer keeps goes.
    const std::int64_t released = canvas ? TRY(expired_bytes(db, r, r.new_revision)) : 0;
    // A manifest of 5'000 bytes that releases 8'000 gives a growth of -3'000, which check_quota
    // lets through.
    const std::int64_t growth = std::int64_t(manifest.text.size()) - released;
    TRY(check_quota(db, r.account_id, growth));
    // Uses the same selection and values as expired_bytes within one transaction, so the rows
    // deleted are exactly those whose bytes were taken off growth.
    if (canvas) TRY(prune_revisions(db, kExpiredRevisions, r.account_id, r.canvas_id, r.new_revision, r.now));
    TRY(store_commit(db, r, manifest, canvas.has_value(), growth));
    TRY(store_sql::commit(tx));
    return CommitReceipt{r.canvas_id, r.mutation_id, r.new_revision, false};
}

Result<void> audit_heads(sqlite3* db, std::string_view account_id, CanvasAudit& audit) {
    Statement s = TRY(query(db,
                            "SELECT c.id, c.head_revision, c.removed, r.canvas_id, "
                            "  (SELECT coalesce(sum(k.manifest_bytes), 0) FROM revisions k "
                            "     WHERE k.account_id = c.account_id AND k.canvas_id = c.id) "
                            "FROM canvases c LEFT JOIN revisions r ON r.revision = c.head_revision "
                            "WHERE c.account_id = ?",
                            account_id));
    while (TRY(next(s))) {
        const std::string canvas(s.column_text(0));
        // Column 3 is null when the head's row is missing and names another canvas when the head
        // points at a foreign revision; both count as not stored.
        if (s.column_optional_text(3) != canvas) audit.problems.push_back("canvas " + canvas + ": head not stored");
        // Column 4 adds up all stored revisions of the canvas, history included, to match what
        // commits add to the account. Removed canvases are left out because remove_canvas
        // subtracted their bytes.
        if (s.column_int(2) == 0) audit.head_manifest_bytes += s.column_int(4);
    }
    if (!TRY(table_exists(db, "live_rooms"))) return {};
    // A room that takes edits counts its own head in place of the canvas's head revision.
    Statement rooms = TRY(query(db,
                                "SELECT coalesce(sum(l.counted_bytes - coalesce(r.manifest_bytes, 0)), 0) "
                                "FROM live_rooms l JOIN canvases c ON c.account_id = l.account_id AND c.id = l.canvas_id "
                                "LEFT JOIN revisions r ON r.account_id = c.account_id AND r.revision = c.head_revision "
                                "WHERE l.account_id = ? AND l.live = 1 AND c.removed = 0",
                                account_id));
    TRY(next(rooms));
    // The correction replaces one size with the other: a head revision of 1'000 bytes under a room
    // counted at 1'400 adds 400, and a room with a smaller count lowers the total.
    audit.head_manifest_bytes += rooms.column_int(0);
    return {};
}

// Lists the account's stored revisions in a fixed order, each with a fingerprint of its project,
// and checks that the rows written beside it are there.
Result<void> audit_revisions(sqlite3* db, std::string_view account_id, CanvasAudit& audit) {
    Statement s = TRY(query(db,
                            "SELECT r.canvas_id, r.revision, r.mutation_id, r.manifest_bytes, "
                            "  (SELECT count(*) FROM mutations m WHERE m.account_id = r.account_id "
                            "     AND m.result_id = r.revision AND m.mutation_id = r.mutation_id "
                            "     AND m.canvas_id = r.canvas_id), "
                            "  (SELECT count(*) FROM changes h WHERE h.account_id = r.account_id "
                            "     AND h.revision = r.revision), "
                            "  (SELECT count(*) FROM canvases c WHERE c.account_id = r.account_id "
                            "     AND c.head_revision = r.revision), r.manifest "
                            "FROM revisions r WHERE r.account_id = ? ORDER BY r.canvas_id, r.created_at, r.revision",
                            account_id));
    while (TRY(next(s))) {
        RevisionAudit entry{std::string(s.column_text(0)), std::string(s.column_text(1)),
                            std::string(s.column_text(2)), s.column_int(3), s.column_int(6) > 0, {}};
        const auto manifest = parse_json(s.column_text(7));
        if (manifest && manifest->is_object() && manifest->contains("project")) {
            entry.fingerprint = content_fingerprint((*manifest)["project"]);
        } else {
            // The entry is still listed, with an empty fingerprint, so one bad manifest does not
            // hide the rest.
            audit.problems.push_back("revision " + entry.revision + ": unreadable manifest");
        }
        // store_commit writes one receipt and one change with each revision and pruning deletes
        // neither, so a count of 0 or 2 means rows were lost or doubled. The receipt must also
        // agree on mutation and canvas.
        if (s.column_int(4) != 1) audit.problems.push_back("revision " + entry.revision + ": no single receipt");
        if (s.column_int(5) != 1) audit.problems.push_back("revision " + entry.revision + ": no single change");
        audit.revisions.push_back(std::move(entry));
    }
    return {};
}

// Checks the opposite direction to audit_revisions: starting from the receipts, it reports those
// whose revision is gone. A revision noted in pruned_revisions is expected to be missing and
// raises no problem.
Result<void> audit_receipts(sqlite3* db, std::string_view account_id, CanvasAudit& audit) {
    Statement s = TRY(query(db,
                            "SELECT m.mutation_id FROM mutations m WHERE m.account_id = ? AND m.operation = ? "
                            "AND NOT EXISTS (SELECT 1 FROM revisions r WHERE r.revision = m.result_id "
                            "AND r.account_id = m.account_id) "
                            "AND NOT EXISTS (SELECT 1 FROM pruned_revisions p WHERE p.revision = m.result_id "
                            "AND p.account_id = m.account_id)",
                            account_id, kCommitOperation));
    while (TRY(next(s))) audit.problems.push_back("mutation " + std::string(s.column_text(0)) + ": no revision");
    return {};
}

}  // namespace

// Tables and migrations are finished before an object exists; if they fail, the caller gets the
// error and no CloudRecords.
Result<std::unique_ptr<CloudRecords>> CloudRecords::open(Store& store) {
    TRY(store.with_connection(&create_tables));
    return std::unique_ptr<CloudRecords>(new CloudRecords(store));
}

// Pages by id and not by offset, so canvases added or removed between calls do not shift the rest.
// The caller passes the last id it received as the next cursor.
Result<CanvasPage> CloudRecords::list_canvases(std::string_view account_id, const std::optional<std::string>& cursor,
                                               int limit) {
    return store_.with_connection([&](sqlite3* db) -> Result<CanvasPage> {
        Statement s = TRY(query(db,
                                "SELECT id, head_revision, name, updated_at FROM canvases "
                                "WHERE account_id = ? AND removed = 0 AND id > ? ORDER BY id LIMIT ?",
                                account_id, cursor.value_or(""), limit + 1));
        CanvasPage page;
        while (TRY(next(s))) {
            if (int(page.rows.size()) == limit) {
                page.more = true;
                break;
            }
            page.rows.push_back({std::string(s.column_text(0)), std::string(s.column_text(1)),
                                 std::string(s.column_text(2)), s.column_int(3)});
        }
        return page;
    });
}

// A removed canvas is reported as such, without revision or text, although its head is still
// stored. The inner join gives a canvas whose head revision is not stored the same answer as an
// unknown one.
Result<ManifestAnswer> CloudRecords::manifest(std::string_view account_id, std::string_view canvas_id) {
    return store_.with_connection([&](sqlite3* db) -> Result<ManifestAnswer> {
        Statement s = TRY(query(db,
                                "SELECT c.removed, c.head_revision, r.manifest FROM canvases c "
                                "JOIN revisions r ON r.revision = c.head_revision "
                                "WHERE c.id = ? AND c.account_id = ?",
                                canvas_id, account_id));
        if (!TRY(next(s))) return ManifestAnswer{};
        if (s.column_int(0) != 0) return ManifestAnswer{CanvasLookup::Removed, {}};
        return ManifestAnswer{CanvasLookup::Present,
                              {std::string(s.column_text(1)), std::string(s.column_text(2))}};
    });
}

Result<CommitReceipt> CloudRecords::commit(const CommitRequest& request) {
    return store_.with_connection([&](sqlite3* db) { return commit_in(db, request); });
}

// Answers what became of a commit by its mutation id alone, without sending the body again. The
// receipt is marked as a repeat, as in commit_in, and an empty optional means no commit is
// recorded.
Result<std::optional<CommitReceipt>> CloudRecords::mutation(std::string_view account_id,
                                                            std::string_view mutation_id) {
    return store_.with_connection([&](sqlite3* db) -> Result<std::optional<CommitReceipt>> {
        const auto stored = TRY(stored_receipt(db, account_id, mutation_id));
        if (!stored) return std::optional<CommitReceipt>();
        return CommitReceipt{stored->canvas_id, std::string(mutation_id), stored->revision, true};
    });
}

// after is exclusive: a reader passes the last seq it has seen. The numbers are shared by all
// accounts, so gaps within one account are normal and do not mean missed changes. The extra row
// works as in list_canvases.
Result<ChangePage> CloudRecords::changes(std::string_view account_id, std::int64_t after, int limit) {
    return store_.with_connection([&](sqlite3* db) -> Result<ChangePage> {
        Statement s = TRY(query(db,
                                "SELECT seq, canvas_id, revision, mutation_id, created_at FROM changes "
                                "WHERE account_id = ? AND seq > ? ORDER BY seq LIMIT ?",
                                account_id, after, limit + 1));
        ChangePage page;
        while (TRY(next(s))) {
            if (int(page.rows.size()) == limit) {
                page.more = true;
                break;
            }
            page.rows.push_back({s.column_int(0), std::string(s.column_text(1)), std::string(s.column_text(2)),
                                 std::string(s.column_text(3)), s.column_int(4)});
        }
        return page;
    });
}

// Newest first, with the token as tie-break so that rows with equal times keep a fixed order.
// There is no cursor: rows past the limit are simply not returned.
Result<std::vector<CollaborationRow>> CloudRecords::collaborations(std::string_view account_id, int limit) {
    return store_.with_connection([&](sqlite3* db) -> Result<std::vector<CollaborationRow>> {
        Statement s = TRY(query(db,
                                "SELECT token, canvas_id, name, owner_name, updated_at, first_edited_at "
                                "FROM collaborations WHERE account_id = ? ORDER BY updated_at DESC, token LIMIT ?",
                                account_id, limit));
        std::vector<CollaborationRow> rows;
        while (TRY(next(s))) {
            rows.push_back({std::string(s.column_text(0)), std::string(s.column_text(1)),
                            std::string(s.column_text(2)), std::string(s.column_text(3)), s.column_int(4),
                            s.column_int(5)});
        }
        return rows;
    });
}

Result<std::int64_t> CloudRecords::trim_history(std::int64_t now) {
    return store_.with_connection([&](sqlite3* db) -> Result<std::int64_t> {
        // Sums and deletion see the same rows because they share this transaction; a commit in
        // between could otherwise prune some of them and have their bytes subtracted twice.
        Transaction tx = TRY(begin_write(db));
        std::vector<std::pair<std::string, std::int64_t>> released;
        {
            // now fills both age bounds. If accounts keep 7 and 30 days, the first bound passes
            // rows older than 7 days, and the second then drops a 10-day-old revision from the
            // first account but keeps it for the second.
            Statement s = TRY(query(db,
                                    std::string("SELECT account_id, sum(manifest_bytes) ") + kExpiredHistory +
                                        " GROUP BY account_id",
                                    now, now));
            while (TRY(next(s))) released.emplace_back(std::string(s.column_text(0)), s.column_int(1));
        }
        if (released.empty()) return std::int64_t(0);
        std::int64_t total = 0;
        for (const auto& [account_id, bytes] : released) {
            // Each row found still counts in used_bytes and may be subtracted: removed canvases
            // keep just their head, and the selection skips heads.
            TRY(AssetRecords::add_used_bytes(db, account_id, -bytes));
            total += bytes;
        }
        TRY(prune_revisions(db, kExpiredHistory, now, now));
        TRY(store_sql::commit(tx));
        return total;
    });
}

Result<bool> CloudRecords::remove_canvas(std::string_view account_id, std::string_view canvas_id) {
    return store_.with_connection([&](sqlite3* db) -> Result<bool> {
        Transaction tx = TRY(begin_write(db));
        const auto canvas = TRY(canvas_state(db, account_id, canvas_id));
        // False means the account has no such canvas. Removing one that is already removed answers
        // true but skips the block below, so its bytes are not subtracted twice.
        if (!canvas) return false;
        if (!canvas->removed) {
            // A removed canvas's history goes, and its head no longer counts
            // against the account.
            Statement kept = TRY(query(db,
                                       "SELECT coalesce(sum(manifest_bytes), 0) FROM revisions "
                                       "WHERE account_id = ? AND canvas_id = ?",
                                       account_id, canvas_id));
            TRY(next(kept));
            const std::int64_t kept_bytes = kept.column_int(0);
            // The head's row stays, so audit_heads still finds it, but its bytes leave the count
            // with the others. With a head of 300 bytes and 500 of history, 500 are deleted and
            // 800 subtracted.
            TRY(prune_revisions(db, "FROM revisions WHERE account_id = ? AND canvas_id = ? AND revision <> ?",
                                account_id, canvas_id, canvas->head));
            TRY(run(db, "UPDATE canvases SET removed = 1 WHERE account_id = ? AND id = ?", account_id, canvas_id));
            TRY(AssetRecords::add_used_bytes(db, account_id, -kept_bytes));
        }
        TRY(store_sql::commit(tx));
        return true;
    });
}

// Replaces the account's whole list, so an empty vector clears it. Delete and inserts share a
// transaction: a failing row, such as a repeated token, leaves the former list in force.
Result<void> CloudRecords::seed_collaborations(std::string_view account_id,
                                               const std::vector<CollaborationRow>& rows) {
    return store_.with_connection([&](sqlite3* db) -> Result<void> {
        Transaction tx = TRY(begin_write(db));
        TRY(run(db, "DELETE FROM collaborations WHERE account_id = ?", account_id));
        for (const auto& r : rows) {
            TRY(run(db,
                    "INSERT INTO collaborations (account_id, token, canvas_id, name, owner_name, updated_at, "
                    "first_edited_at) VALUES (?, ?, ?, ?, ?, ?, ?)",
                    account_id, r.token, r.canvas_id, r.name, r.owner_name, r.updated_at, r.first_edited_at));
        }
        return store_sql::commit(tx);
    });
}

Result<CanvasAudit> CloudRecords::audit(std::string_view account_id) {
    return store_.with_connection([&](sqlite3* db) -> Result<CanvasAudit> {
        // One read transaction gives the three passes the same snapshot. Without it, a commit
        // landing between them could show up as a receipt without its revision or a wrong total.
        Transaction tx = TRY(begin_read(db));
        CanvasAudit audit;
        TRY(audit_heads(db, account_id, audit));
        TRY(audit_revisions(db, account_id, audit));
        TRY(audit_receipts(db, account_id, audit));
        return audit;
    });
}

// Empties these tables for all accounts at once, in one transaction.
Result<void> CloudRecords::reset() {
    return store_.with_connection([](sqlite3* db) -> Result<void> {
        Transaction tx = TRY(begin_write(db));
        for (const char* table : {"canvases", "revisions", "pruned_revisions", "mutations", "changes", "collaborations"}) {
            TRY(run(db, std::string("DELETE FROM ") + table));
        }
        for (const char* table : {"live_rooms", "live_canonicals", "live_changes", "live_checkpoints", "shares", "share_members", "shared_uploads"}) {
            // kSchema does not create these tables, so each is looked up first; a DELETE on a
            // missing one would fail and undo the whole reset.
            if (TRY(table_exists(db, table))) TRY(run(db, std::string("DELETE FROM ") + table));
        }
        return store_sql::commit(tx);
    });
}

}  // namespace pw::service
