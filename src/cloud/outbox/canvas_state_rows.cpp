/*
 * Canvas records are read from two tables, their column types checked, their JSON texts parsed,
 * and the result validated against the account before anything is returned. A process-wide set of
 * digests remembers latest texts that passed, which lets later reads of the same bytes do less
 * checking. read_canvas_state always builds the full record. read_canvas_work_answer first tries a
 * lean record that holds only the project's id and falls back to the full path. The status list
 * avoids the latest texts altogether and uses its own, smaller validation.
 */
#include "cloud/outbox/canvas_state_rows.h"

#include <simdjson.h>

#include <algorithm>
#include <deque>
#include <mutex>
#include <string>

#include "cloud/outbox/outbox_rules.h"
#include "core/json_document.h"
#include "core/sha256.h"

namespace pw {
namespace {

// Used for failed statements and for columns of an unexpected type; a readable row whose parts
// contradict each other gives kInvalid.
constexpr OutboxError kStorage = OutboxError::StorageFailed;
constexpr OutboxError kInvalid = OutboxError::StoredDataInvalid;

// The texts are owned copies, because SQLite's column memory lasts only until the statement steps
// again or is finalized.
struct CanvasRow {
    std::string account_id;
    std::string local_project_id;
    std::int64_t local_version = 0;
    std::int64_t acknowledged_version = 0;
    std::optional<std::string> base_revision;
    std::string latest_json;
    std::optional<std::string> blocked_json;
    std::optional<std::string> last_ack_json;
};

struct PendingRow {
    std::string mutation_id;
    std::string mutation_json;
};

// SQLite columns can hold values of another type than declared, so each is checked before it is
// read. NULL passes only where nullable is set.
bool column_is(const Statement& statement, int column, int type, bool nullable = false) {
    const int actual = statement.column_type(column);
    return actual == type || (nullable && actual == SQLITE_NULL);
}

// A missing canvas is an empty optional, not an error. The query does not filter by account; the
// account is compared later, when the assembled state is validated.
OutboxResult<std::optional<CanvasRow>> select_canvas_row(sqlite3* db, std::string_view canvas_id) {
    auto statement = Statement::prepare_bound(db,
                                              "SELECT account_id, local_project_id, local_version, "
                                              "acknowledged_version, base_revision, latest_json, blocked_json, "
                                              "last_ack_json\n         FROM cloud_canvases WHERE canvas_id = ?1",
                                              canvas_id);
    if (!statement) return fail(kStorage);
    // The step result has two layers: no value means the step failed, and false means there is no
    // row.
    const auto row = statement->step();
    if (!row) return fail(kStorage);
    if (!*row) return std::optional<CanvasRow>();
    const Statement& s = *statement;
    if (!column_is(s, 0, SQLITE_TEXT) || !column_is(s, 1, SQLITE_TEXT) || !column_is(s, 2, SQLITE_INTEGER) ||
        !column_is(s, 3, SQLITE_INTEGER) || !column_is(s, 4, SQLITE_TEXT, true) || !column_is(s, 5, SQLITE_TEXT) ||
        !column_is(s, 6, SQLITE_TEXT, true) || !column_is(s, 7, SQLITE_TEXT, true)) {
        return fail(kStorage);
    }
    // The values are given by position, so the order of the selected columns has to match the
    // order of the CanvasRow fields.
    return CanvasRow{std::string(s.column_text(0)), std::string(s.column_text(1)), s.column_int(2),
                     s.column_int(3),
                     s.column_optional_text(4),
                     std::string(s.column_text(5)),
                     s.column_optional_text(6),
                     s.column_optional_text(7)};
}

OutboxResult<std::optional<PendingRow>> select_pending_row(sqlite3* db, std::string_view canvas_id) {
    auto statement = Statement::prepare_bound(
        db, "SELECT mutation_id, mutation_json FROM pending_mutations WHERE canvas_id = ?1", canvas_id);
    if (!statement) return fail(kStorage);
    const auto row = statement->step();
    if (!row) return fail(kStorage);
    if (!*row) return std::optional<PendingRow>();
    if (!column_is(*statement, 0, SQLITE_TEXT) || !column_is(*statement, 1, SQLITE_TEXT)) return fail(kStorage);
    return PendingRow{std::string(statement->column_text(0)), std::string(statement->column_text(1))};
}

// Negative stored versions cannot pass the table's CHECKs; should one appear
// anyway it becomes a value the version rules refuse.
std::uint64_t stored_version(std::int64_t value) {
    // Any negative value becomes the largest 64-bit number, 18446744073709551615.
    return value < 0 ? std::uint64_t{0} - 1 : static_cast<std::uint64_t>(value);
}

// A pending text that is exactly the record written with the latest text
// as its snapshot holds the latest value, which validates as the latest one
// does.
bool pending_snapshot_is_latest(const CanvasState& state, const std::string& latest_json,
                                const std::optional<PendingRow>& pending) {
    if (!pending || !state.pending) return false;
    // The head is written anew from the parsed mutation, so a pending text with other spacing or
    // member order does not match and gets the fuller check.
    const std::string head = serialize_pending_mutation_head(*state.pending);
    const std::string_view text = pending->mutation_json;
    // The length is compared first, which keeps the later slices in range. With a head of 100
    // bytes and a latest text of 5000, the pending text must have exactly 5101, the last being the
    // closing brace.
    return text.size() == head.size() + latest_json.size() + 1 && text.starts_with(head) &&
           text.substr(head.size(), latest_json.size()) == latest_json && text.back() == '}';
}

// The row's small texts, read; latest and pending are the caller's.
OutboxResult<CanvasState> assemble_small_texts(std::string_view canvas_id, CanvasRow& row) {
    // Strings are moved out of the row, so a row can be assembled only once. latest_json is not
    // touched and stays usable.
    CanvasState state;
    state.account_id = std::move(row.account_id);
    state.canvas_id = std::string(canvas_id);
    state.local_project_id = std::move(row.local_project_id);
    state.local_version = stored_version(row.local_version);
    state.acknowledged_version = stored_version(row.acknowledged_version);
    state.base_revision = std::move(row.base_revision);
    if (row.blocked_json) state.blocked = TRY(read_blocked_reason(*row.blocked_json));
    if (row.last_ack_json) state.last_acknowledgement = TRY(read_acknowledgement(*row.last_ack_json));
    return state;
}

// Takes the row's small texts; its stored record texts stay in place.
OutboxResult<CanvasState> assemble(std::string_view canvas_id, CanvasRow& row, const std::optional<PendingRow>& pending) {
    // The latest text is read first: its failure is the one reported.
    DescriptionSnapshot latest = TRY(read_description_snapshot(row.latest_json));
    CanvasState state = TRY(assemble_small_texts(canvas_id, row));
    state.latest = std::move(latest);
    if (pending) {
        // The first attempt reuses the snapshot already parsed when the pending text embeds the
        // same latest text. If that gives nothing, the pending text is parsed on its own.
        state.pending = read_pending_mutation_over_latest(pending->mutation_json, row.latest_json, state.latest);
        if (!state.pending) state.pending = TRY(read_pending_mutation(pending->mutation_json));
        // The mutation id is stored both in its own column and inside the JSON, and the two have
        // to agree.
        if (state.pending->mutation_id != pending->mutation_id) return fail(kInvalid);
    }
    return state;
}

// Validating a large snapshot again costs far more than hashing its text, and
// every sync pass reads the same record several times (the list, the
// acknowledgement). The same stored bytes always validate the same way, so
// the digests of latest texts that passed are kept for the process's life.
class CheckedSnapshots {
public:
    bool contains(const Sha256Digest& digest) {
        const std::lock_guard lock(mutex_);
        return std::find(digests_.begin(), digests_.end(), digest) != digests_.end();
    }

    // Looks for the digest again under the lock, because two threads can both miss it in contains
    // and then both come to add it.
    void add(const Sha256Digest& digest) {
        const std::lock_guard lock(mutex_);
        if (std::find(digests_.begin(), digests_.end(), digest) != digests_.end()) return;
        // The oldest entry goes first, whether or not it was used lately: the 257th distinct
        // digest pushes out the first. A forgotten digest only costs another full validation.
        if (digests_.size() == kKept) digests_.pop_front();
        digests_.push_back(digest);
    }

private:
    static constexpr std::size_t kKept = 256;
    std::mutex mutex_;
    std::deque<Sha256Digest> digests_;
};

CheckedSnapshots& checked_snapshots() {
    // One set is shared by all readers; the language makes its first construction thread-safe.
    static CheckedSnapshots checked;
    return checked;
}

// Two independent facts choose among four levels. Full revalidation is left for a text not seen
// before whose pending record, if any, is not built on it.
SnapshotCheck check_for(bool pending_is_latest, bool latest_passed_before) {
    if (pending_is_latest) return latest_passed_before ? SnapshotCheck::AlreadyChecked : SnapshotCheck::PendingIsLatest;
    return latest_passed_before ? SnapshotCheck::LatestChecked : SnapshotCheck::Revalidate;
}

OutboxResult<CanvasState> checked_state(std::string_view canvas_id, CanvasRow& row,
                                        const std::optional<PendingRow>& pending, std::string_view account_id,
                                        const Sha256Digest& latest_digest) {
    // Assembling leaves both stored record texts in place, which the comparison below depends on.
    CanvasState state = TRY(assemble(canvas_id, row, pending));
    const bool latest_passed_before = checked_snapshots().contains(latest_digest);
    TRY(validate_canvas_state(state, account_id,
                              check_for(pending_snapshot_is_latest(state, row.latest_json, pending),
                                        latest_passed_before)));
    // Reached only after validation succeeded, so a text that failed is never remembered as
    // checked.
    if (!latest_passed_before) checked_snapshots().add(latest_digest);
    return state;
}

// A latest text that passed before, read for the record rules alone: of its
// project they read only the id. None for a text of another shape.
std::optional<DescriptionSnapshot> lean_snapshot(std::string_view latest_json) {
    const auto document = JsonDocument::parse(latest_json);
    if (!document) return std::nullopt;
    const simdjson::dom::element root = document.value()->root();
    // Both views point into memory owned by the parsed document, so they are copied into the
    // snapshot before the document goes away.
    std::string_view id;
    std::string_view fingerprint;
    std::uint64_t bytes = 0;
    // simdjson passes a lookup error along the chain, so a missing member, a wrong type or a
    // negative byte count all end here without an exception.
    if (root["project"]["id"].get_string().get(id) != simdjson::SUCCESS ||
        root["contentFingerprint"].get_string().get(fingerprint) != simdjson::SUCCESS ||
        root["serializedBytes"].get_uint64().get(bytes) != simdjson::SUCCESS) {
        return std::nullopt;
    }
    DescriptionSnapshot snapshot;
    // This project is not the stored one, only its id. Such a snapshot must not reach callers that
    // use the project, as conflict resolution does when it makes the local copy.
    snapshot.project = Json::object({{"id", std::string(id)}});
    snapshot.content_fingerprint = std::string(fingerprint);
    snapshot.serialized_bytes = bytes;
    return snapshot;
}

// The record with lean snapshots, for a latest text that passed before and a
// pending text, if any, that is that text's record: none otherwise.
OutboxResult<std::optional<CanvasState>> lean_state(std::string_view canvas_id, CanvasRow& row,
                                                    const std::optional<PendingRow>& pending,
                                                    const Sha256Digest& latest_digest) {
    // Without this gate a text that never passed validation would be accepted on three members
    // alone.
    if (!checked_snapshots().contains(latest_digest)) return std::optional<CanvasState>();
    auto latest = lean_snapshot(row.latest_json);
    if (!latest) return std::optional<CanvasState>();
    std::optional<PendingMutation> lean_pending;
    if (pending) {
        lean_pending = read_pending_mutation_over_latest(pending->mutation_json, row.latest_json, *latest);
        // The pending text is not built on this latest text, so the lean form cannot stand for it
        // and the caller takes the full path.
        if (!lean_pending) return std::optional<CanvasState>();
        if (lean_pending->mutation_id != pending->mutation_id) return fail(kInvalid);
    }
    // This step empties the row, so it comes after every return that gives none; the caller still
    // needs the row intact for the full path then.
    CanvasState state = TRY(assemble_small_texts(canvas_id, row));
    state.latest = std::move(*latest);
    state.pending = std::move(lean_pending);
    return std::optional<CanvasState>(std::move(state));
}

OutboxResult<CanvasState> status_of_row(const Statement& s) {
    // The columns stand one place further than in select_canvas_row, because the canvas id comes
    // first here.
    if (!column_is(s, 0, SQLITE_TEXT) || !column_is(s, 1, SQLITE_TEXT) || !column_is(s, 2, SQLITE_TEXT) ||
        !column_is(s, 3, SQLITE_INTEGER) || !column_is(s, 4, SQLITE_INTEGER) || !column_is(s, 5, SQLITE_TEXT, true) ||
        !column_is(s, 6, SQLITE_TEXT, true) || !column_is(s, 7, SQLITE_TEXT, true) ||
        !column_is(s, 8, SQLITE_TEXT, true)) {
        return fail(kStorage);
    }
    // The latest text was not selected and is left empty, so this state can pass only the status
    // rules, not the full ones.
    CanvasRow row{std::string(s.column_text(1)), std::string(s.column_text(2)), s.column_int(3), s.column_int(4),
                  s.column_optional_text(5),     std::string(),                  s.column_optional_text(6),
                  s.column_optional_text(7)};
    CanvasState state = TRY(assemble_small_texts(s.column_text(0), row));
    // The left join gives NULL when nothing is pending. Otherwise only the mutation id is filled
    // in and the rest of the mutation keeps its defaults.
    if (auto mutation_id = s.column_optional_text(8)) {
        state.pending.emplace();
        state.pending->mutation_id = std::move(*mutation_id);
    }
    return state;
}

}  // namespace

OutboxResult<std::vector<std::string>> read_canvas_status_answers(sqlite3* db, std::string_view account_id) {
    // The columns after latest_json in the table would each cost a walk over
    // its overflow pages; the status index holds them all.
    auto statement = Statement::prepare(
        db,
        "SELECT c.canvas_id, c.account_id, c.local_project_id, c.local_version, c.acknowledged_version, "
        "c.base_revision, c.blocked_json, c.last_ack_json, p.mutation_id\n"
        "         FROM cloud_canvases AS c INDEXED BY cloud_canvas_status\n"
        "         LEFT JOIN pending_mutations AS p ON p.canvas_id = c.canvas_id ORDER BY c.canvas_id");
    // INDEXED BY makes SQLite refuse the statement when that index is missing, so this also fails
    // on a database without it.
    if (!statement) return fail(kStorage);
    std::vector<std::string> answers;
    while (true) {
        const auto row = statement->step();
        if (!row) return fail(kStorage);
        if (!*row) break;
        // One row that is malformed or fails validation for this account fails the whole list; no
        // partial answer is returned.
        const CanvasState state = TRY(status_of_row(*statement));
        TRY(validate_canvas_status(state, account_id));
        answers.push_back(serialize_canvas_status_answer(state));
    }
    return answers;
}

OutboxResult<std::optional<CanvasState>> read_canvas_state(sqlite3* db, std::string_view canvas_id,
                                                           std::string_view account_id) {
    auto row = TRY(select_canvas_row(db, canvas_id));
    if (!row) return std::optional<CanvasState>();
    const auto pending = TRY(select_pending_row(db, canvas_id));
    // Always the full record, since callers may go on to use the project itself.
    return std::optional<CanvasState>(TRY(checked_state(canvas_id, *row, pending, account_id, sha256(row->latest_json))));
}

OutboxResult<std::optional<std::string>> read_canvas_work_answer(sqlite3* db, std::string_view canvas_id,
                                                                 std::string_view account_id) {
    auto row = TRY(select_canvas_row(db, canvas_id));
    if (!row) return std::optional<std::string>();
    const auto pending = TRY(select_pending_row(db, canvas_id));
    // Hashed once and used by both paths below.
    const Sha256Digest latest_digest = sha256(row->latest_json);
    if (const auto lean = TRY(lean_state(canvas_id, *row, pending, latest_digest))) {
        // The level is justified because lean_state answers only for a latest text whose digest
        // passed before and a pending record built on that text.
        TRY(validate_canvas_state(*lean, account_id, SnapshotCheck::AlreadyChecked));
        // The stored pending text is that record's own text: head, latest text, "}".
        return std::optional<std::string>(
            serialize_canvas_work_answer(*lean, pending ? std::string_view(pending->mutation_json) : "null"));
    }
    // A success here also remembers the digest, so the next read of the same latest text can take
    // the lean path.
    const CanvasState state = TRY(checked_state(canvas_id, *row, pending, account_id, latest_digest));
    return std::optional<std::string>(serialize_canvas_work_answer(state));
}

}  // namespace pw
