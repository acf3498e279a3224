/*
 * Exercises the outbox's reads and its transfer store against real database files. Most tests
 * build a valid CanvasState, turn it into raw column texts, optionally break one of them, and
 * insert the rows over a separate connection, past the outbox's own checks. They then read through
 * the public functions and compare the answer or the error code. Some also query the raw rows
 * again, to show that a failed call changed nothing.
 */
#include "cloud/outbox/outbox_listing.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "cloud/outbox/outbox_json.h"
#include "cloud/outbox/testing/outbox_folder.h"
#include "cloud/outbox/testing/sample_description.h"

namespace pw {
namespace {

using testing::OutboxFolder;

// The texts of one status record's rows, as a test writes them.
struct StoredRows {
    std::string canvas_id;
    std::string account_id;
    std::string local_project_id;
    std::int64_t local_version;
    std::int64_t acknowledged_version;
    std::optional<std::string> base_revision;
    // The JSON columns stay plain strings so that a case can break them in ways the serializers
    // would not produce.
    std::string latest_json;
    std::optional<std::string> blocked_json;
    std::optional<std::string> last_ack_json;
    // Both mutation fields are set or both are empty; store() looks only at mutation_json to
    // decide whether there is a row to insert.
    std::optional<std::string> mutation_id;
    std::optional<std::string> mutation_json;
};

// Turns a state into column values with the production serializers, so an unchanged result is what
// the reader expects. Versions are cast to signed 64-bit, SQLite's integer type.
StoredRows rows_of(const CanvasState& state) {
    StoredRows rows{state.canvas_id,
                    state.account_id,
                    state.local_project_id,
                    static_cast<std::int64_t>(state.local_version),
                    static_cast<std::int64_t>(state.acknowledged_version),
                    state.base_revision,
                    serialize_description_snapshot(state.latest),
                    state.blocked ? std::optional(serialize_blocked_reason(*state.blocked)) : std::nullopt,
                    state.last_acknowledgement ? std::optional(serialize_acknowledgement(*state.last_acknowledgement))
                                               : std::nullopt,
                    std::nullopt,
                    std::nullopt};
    if (state.pending) {
        rows.mutation_id = state.pending->mutation_id;
        rows.mutation_json = serialize_pending_mutation(*state.pending);
    }
    return rows;
}

// Gives the sample state a new canvas id, which its pending mutation has to repeat. The mutation
// id swaps the last of the 36 characters for "f": a0000000-0000-4000-8000-000000000001 gets a
// mutation id ending in 00f. Canvas ids that differ only in the last character would therefore
// share a mutation id.
CanvasState state_of(const std::string& canvas_id) {
    CanvasState state = testing::sample_state();
    state.canvas_id = canvas_id;
    state.pending->canvas_id = canvas_id;
    state.pending->mutation_id = canvas_id.substr(0, 35) + "f";  // unique per canvas
    return state;
}

// The inserts name no columns, so the values must follow the order of the table definitions. A
// failed ASSERT leaves only this function; the calling test carries on.
void store(const OutboxFolder& f, const StoredRows& rows) {
    const SqliteHandle db = f.raw();
    ASSERT_TRUE(sqlite_run(db.get(), "INSERT INTO cloud_canvases VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
                           rows.canvas_id, rows.account_id, rows.local_project_id, rows.local_version,
                           rows.acknowledged_version, rows.base_revision, rows.latest_json, rows.blocked_json,
                           rows.last_ack_json));
    if (rows.mutation_json) {
        ASSERT_TRUE(sqlite_run(db.get(), "INSERT INTO pending_mutations VALUES (?1, ?2, ?3)", rows.canvas_id,
                               rows.mutation_id, rows.mutation_json));
    }
}

// Joins all columns of a canvas and its pending mutation into one string per row, for comparison
// before and after a read. In SQLite, joining text with NULL gives NULL, so nullable columns
// become '~'. The LEFT JOIN keeps canvases that have no pending mutation.
const char* const kAllRows =
    "SELECT c.canvas_id || c.account_id || c.local_project_id || c.local_version || c.acknowledged_version || "
    "coalesce(c.base_revision, '~') || c.latest_json || coalesce(c.blocked_json, '~') || "
    "coalesce(c.last_ack_json, '~') || coalesce(p.mutation_id, '~') || coalesce(p.mutation_json, '~') "
    "FROM cloud_canvases c LEFT JOIN pending_mutations p USING (canvas_id) ORDER BY c.canvas_id";

// An opened outbox together with the folder its database lives in. The folder is declared first,
// so it exists before the outbox is opened and is destroyed after the outbox.
struct Opened {
    OutboxFolder folder;
    OutboxHandle outbox;

    Opened() : outbox(open_or_abort(folder)) {}

    static std::unique_ptr<Opened> make() { return std::make_unique<Opened>(); }

private:
    // Runs in the constructor's initializer list and returns a value, where gtest's ASSERT macros
    // cannot be used, so a failed open ends the process.
    static OutboxHandle open_or_abort(const OutboxFolder& f) {
        auto outbox = f.open();
        if (!outbox) std::abort();
        return std::move(*outbox);
    }
};

// The value a transfer read answered, or a text for none and for an error.
std::string read_value(const OutboxHandle& outbox, std::string_view key) {
    // Folds the three outcomes into one string, so a single EXPECT_EQ can tell an error, a missing
    // key and a value apart.
    const auto read = read_transfer_metadata(outbox, key);
    if (!read) return "error " + std::to_string(static_cast<int>(read.error()));
    return *read ? write_outbox_json(**read) : "none";
}

// Replaces the first occurrence only. If the text is not found the test fails, so a case cannot
// pass quietly with its row unbroken after the serialized form changes.
std::string replaced(std::string text, std::string_view from, std::string_view to) {
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at == std::string::npos) return text;
    return text.replace(at, from.size(), to);
}

// Changes the first digit of the first fingerprint in the text, which must contain one. The result
// still has the right length and digits, so only a comparison with the content's real hash can
// reject it.
void flip_fingerprint(std::string& text) {
    const std::string key = "\"contentFingerprint\":\"";
    const auto at = text.find(key) + key.size();
    text[at] = text[at] == '0' ? '1' : '0';
}

TEST(OutboxListing, ReadsBackWhatWasStored) {
    auto o = Opened::make();
    const CanvasState state = testing::sample_state();
    store(o->folder, rows_of(state));
    const auto read = get_canvas_state(o->outbox, state.canvas_id);
    ASSERT_TRUE(read);
    ASSERT_TRUE(*read);
    // Comparing the serialized answers covers every field they contain in one check.
    EXPECT_EQ(serialize_canvas_state_answer(**read), serialize_canvas_state_answer(state));
    const auto missing = get_canvas_state(o->outbox, "6e5d4c3b-2a1f-4e0d-9c8b-7a6f5e4d3c2b");
    // An unknown but well-formed id is a success with an empty optional, not an error.
    ASSERT_TRUE(missing);
    EXPECT_FALSE(*missing);
}

TEST(OutboxListing, StoredRowsThatBreakTheRulesAreReportedAndLeftAsTheyAre) {
    struct Case {
        const char* name;
        std::function<void(StoredRows&)> change;
        OutboxError code;
    };
    // Each case breaks one rule in rows that are otherwise valid, so the code can come only from
    // that rule. The size case puts a 1 in front of the number, turning 512 into 1512, for
    // example. The version case lowers the pending version from 3 to 2, the version already
    // acknowledged.
    const Case cases[] = {
        {"acknowledged mutation id not canonical",
         [](StoredRows& r) { r.last_ack_json = replaced(*r.last_ack_json, "9a8b7c6d", "9A8B7C6D"); },
         OutboxError::InvalidIdentifier},
        {"base revision with a blank", [](StoredRows& r) { r.base_revision = "rev 1"; }, OutboxError::InvalidRevision},
        {"row of another account", [](StoredRows& r) { r.account_id = testing::kOtherAccount; },
         OutboxError::OwnerMismatch},
        {"tampered fingerprint", [](StoredRows& r) { flip_fingerprint(r.latest_json); }, OutboxError::StoredDataInvalid},
        {"tampered pending fingerprint", [](StoredRows& r) { flip_fingerprint(*r.mutation_json); },
         OutboxError::StoredDataInvalid},
        {"tampered size",
         [](StoredRows& r) { r.latest_json = replaced(r.latest_json, "\"serializedBytes\":", "\"serializedBytes\":1"); },
         OutboxError::StoredDataInvalid},
        {"repeated key in latest", [](StoredRows& r) { r.latest_json = replaced(r.latest_json, "{\"project\":", "{\"serializedBytes\":1,\"project\":"); },
         OutboxError::StoredDataInvalid},
        {"extra key in the mutation",
         [](StoredRows& r) { r.mutation_json = replaced(*r.mutation_json, "{\"accountId\"", "{\"note\":1,\"accountId\""); },
         OutboxError::StoredDataInvalid},
        {"mutation id differs from its column",
         [](StoredRows& r) { r.mutation_id = "8d2e8f1a-4b5c-4d6e-9f0a-1b2c3d4e5f6a"; }, OutboxError::StoredDataInvalid},
        {"pending version equals acknowledged",
         [](StoredRows& r) { r.mutation_json = replaced(*r.mutation_json, "\"localVersion\":3", "\"localVersion\":2"); },
         OutboxError::StoredDataInvalid},
        {"behind without a pending mutation",
         [](StoredRows& r) {
             // The sample's local version is ahead of its acknowledged one, and that gap is valid
             // only while a mutation is pending.
             r.mutation_id.reset();
             r.mutation_json.reset();
         },
         OutboxError::StoredDataInvalid},
        {"unknown blocked reason", [](StoredRows& r) { r.blocked_json = "\"paused\""; }, OutboxError::StoredDataInvalid},
        {"latest not JSON", [](StoredRows& r) { r.latest_json.pop_back(); }, OutboxError::StoredDataInvalid},
    };
    for (const Case& c : cases) {
        // A new outbox for every case keeps the broken row of one from affecting the next.
        auto o = Opened::make();
        StoredRows rows = rows_of(testing::sample_state());
        c.change(rows);
        store(o->folder, rows);
        // Taken after the broken row is stored, so the second query shows whether the failed read
        // repaired, moved or deleted anything.
        const auto before = o->folder.rows(kAllRows);
        const auto read = get_canvas_state(o->outbox, rows.canvas_id);
        // A read that wrongly succeeds shows up as -1, which is no OutboxError value.
        EXPECT_EQ(read ? -1 : static_cast<int>(read.error()), static_cast<int>(c.code)) << c.name;
        EXPECT_EQ(o->folder.rows(kAllRows), before) << c.name;
    }
}

TEST(OutboxListing, ListsInByteOrderAndFailsWholeOnOneBadRow) {
    auto o = Opened::make();
    EXPECT_EQ(list_canvas_ids(o->outbox)->size(), 0u);
    // Stored in the order c, a, b and expected back as a, b, c, so insertion order cannot pass for
    // sorted order.
    const std::string ids[] = {"c0000000-0000-4000-8000-000000000003", "a0000000-0000-4000-8000-000000000001",
                               "b0000000-0000-4000-8000-000000000002"};
    for (const std::string& id : ids) store(o->folder, rows_of(state_of(id)));
    const auto listed = list_canvas_ids(o->outbox);
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 3u);
    EXPECT_EQ((*listed)[0].canvas_id, ids[1]);
    EXPECT_EQ((*listed)[1].canvas_id, ids[2]);
    EXPECT_EQ((*listed)[2].canvas_id, ids[0]);

    // Only the row starting with b loses its base revision. The other two stay valid, yet the list
    // gives an error rather than two entries.
    o->folder.sql("UPDATE cloud_canvases SET base_revision = NULL WHERE canvas_id LIKE 'b%'");
    EXPECT_EQ(list_canvas_ids(o->outbox).error(), OutboxError::StoredDataInvalid);

    // A stored canvas id that breaks the id rule fails the list with code 0.
    auto upper = Opened::make();
    store(upper->folder, rows_of(state_of("A0000000-0000-4000-8000-000000000001")));
    EXPECT_EQ(list_canvas_ids(upper->outbox).error(), OutboxError::InvalidIdentifier);
}

// The full answer's members, without latest and with the pending mutation as its id.
Json status_expected(const CanvasState& state) {
    // Derives the expected status from the full answer, so the two forms are held to the same
    // field names and values.
    Json full = *parse_json(serialize_canvas_state_answer(state));
    full.erase("latest");
    // Without a pending mutation the full answer's own pending member is left as it is.
    if (state.pending) full["pending"] = Json{{"mutationId", state.pending->mutation_id}};
    return full;
}

TEST(OutboxListing, StatusReadAnswersTheSmallFieldsInByteOrderWithoutReadingSnapshots) {
    auto o = Opened::make();
    EXPECT_EQ(list_canvas_status_answers(o->outbox)->size(), 0u);
    CanvasState blocked = state_of("b0000000-0000-4000-8000-000000000002");
    blocked.blocked = BlockedReason::Conflict;
    CanvasState synced = state_of("a0000000-0000-4000-8000-000000000001");
    // Dropping the mutation and raising the acknowledged version go together; either alone would
    // leave a state whose versions and pending mutation disagree.
    synced.pending.reset();
    synced.acknowledged_version = synced.local_version;
    synced.last_acknowledgement.reset();
    // The b canvas is stored before the a canvas, while the status list must answer a first.
    for (const CanvasState& state : {blocked, synced}) store(o->folder, rows_of(state));
    // A latest text the status read must not open: broken, it still lists.
    StoredRows broken = rows_of(state_of("c0000000-0000-4000-8000-000000000003"));
    // Removing the closing brace leaves text that no JSON parser accepts, so a status read that
    // parsed it would fail.
    broken.latest_json.pop_back();
    store(o->folder, broken);

    const auto listed = list_canvas_status_answers(o->outbox);
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 3u);
    EXPECT_EQ(*parse_json((*listed)[0]), status_expected(synced));
    EXPECT_EQ(*parse_json((*listed)[1]), status_expected(blocked));
    // The id is the one state_of() derives: the canvas id with its final 3 replaced by f.
    EXPECT_EQ(parse_json((*listed)[2])->at("pending"), Json({{"mutationId", "c0000000-0000-4000-8000-00000000000f"}}));
    // The same rows fail the full listing, which shows that the third snapshot really is
    // unreadable and that the status read did not open it.
    EXPECT_EQ(list_canvas_ids(o->outbox).error(), OutboxError::StoredDataInvalid);
}

TEST(OutboxListing, StatusReadFailsWholeOnARowThatBreaksItsRules) {
    struct Case {
        const char* name;
        std::function<void(StoredRows&)> change;
        OutboxError code;
    };
    // These rules concern the small columns, which the status read still has to check although it
    // leaves the snapshots alone.
    const Case cases[] = {
        {"row of another account", [](StoredRows& r) { r.account_id = testing::kOtherAccount; },
         OutboxError::OwnerMismatch},
        {"base revision with a blank", [](StoredRows& r) { r.base_revision = "rev 1"; }, OutboxError::InvalidRevision},
        {"unknown blocked reason", [](StoredRows& r) { r.blocked_json = "\"paused\""; }, OutboxError::StoredDataInvalid},
        {"behind without a pending mutation",
         [](StoredRows& r) {
             // The mutation row is left out while the versions still differ, so the gap has to be
             // noticed from the version columns and the absent row.
             r.mutation_id.reset();
             r.mutation_json.reset();
         },
         OutboxError::StoredDataInvalid},
        {"pending id not canonical", [](StoredRows& r) { r.mutation_id = "B0000000-0000-4000-8000-00000000000F"; },
         OutboxError::InvalidIdentifier},
    };
    for (const Case& c : cases) {
        auto o = Opened::make();
        // A valid canvas that sorts first is stored beside each broken one, so a list that
        // returned the good part would be caught.
        store(o->folder, rows_of(state_of("a0000000-0000-4000-8000-000000000001")));
        StoredRows rows = rows_of(state_of("b0000000-0000-4000-8000-000000000002"));
        c.change(rows);
        store(o->folder, rows);
        const auto read = list_canvas_status_answers(o->outbox);
        EXPECT_EQ(read ? -1 : static_cast<int>(read.error()), static_cast<int>(c.code)) << c.name;
    }
}

TEST(OutboxListing, SingleReadChecksTheIdBeforeTheDatabase) {
    auto o = Opened::make();
    const CanvasState state = testing::sample_state();
    store(o->folder, rows_of(state));
    std::string upper = state.canvas_id;
    // The cast to unsigned char keeps the argument in the range toupper accepts, since plain char
    // may be signed.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(get_canvas_state(o->outbox, upper).error(), OutboxError::InvalidIdentifier);
    // Even a broken owner row is not reached.
    o->folder.sql("UPDATE outbox_owner SET schema_version = 2");
    EXPECT_EQ(get_canvas_state(o->outbox, upper).error(), OutboxError::InvalidIdentifier);
    // The well-formed id gets past the first check and meets the broken owner row. This proves
    // that the row really would have failed the call above, had it been reached.
    EXPECT_EQ(get_canvas_state(o->outbox, state.canvas_id).error(), OutboxError::StoredDataInvalid);
}

TEST(OutboxListing, StoppedOutboxListsAndReadsButKeepsTransfersShut) {
    auto o = Opened::make();
    const CanvasState state = testing::sample_state();
    store(o->folder, rows_of(state));
    // The transfer row is inserted directly, before the outbox is marked stopped, so the refused
    // read below has a value it could have returned.
    o->folder.sql("INSERT INTO transfer_metadata VALUES ('k', '1'); UPDATE outbox_owner SET state = 'stopped'");
    EXPECT_EQ(list_canvas_ids(o->outbox)->size(), 1u);
    EXPECT_TRUE(get_canvas_state(o->outbox, state.canvas_id));
    EXPECT_EQ(read_transfer_metadata(o->outbox, "k").error(), OutboxError::Stopped);
    EXPECT_EQ(write_transfer_metadata(o->outbox, "k", Json(2)).error(), OutboxError::Stopped);
    // The stored value is still 1, so the refused write of 2 left no trace.
    EXPECT_EQ(o->folder.rows("SELECT value_json FROM transfer_metadata"), std::vector<std::string>{"1"});
}

TEST(OutboxListing, TransferKeys) {
    struct Case {
        std::string key;
        bool valid;
    };
    // Covers both sides of the length limit, 256 and 257 bytes, the empty key, and separators that
    // are not allowed. "k\xc3\xa9" is an otherwise short key refused for its two non-ASCII bytes.
    const Case cases[] = {
        {"asset:photo-1.png:" + std::string(64, 'a'), true},
        {std::string(256, 'k'), true},
        {std::string(257, 'k'), false},
        {"", false},
        {"a/b", false},
        {"a b", false},
        {"a\\b", false},
        {"k\xc3\xa9", false},
        {"A-Z_a.z:09", true},
    };
    auto o = Opened::make();
    for (const Case& c : cases) {
        // Both calls run for every key, because read and write must agree on which keys are valid.
        const auto written = write_transfer_metadata(o->outbox, c.key, Json(1));
        const auto read = read_transfer_metadata(o->outbox, c.key);
        if (c.valid) {
            // The inner optional is tested too: a successful read of a missing key would otherwise
            // pass.
            EXPECT_TRUE(written && read && *read) << c.key;
        } else {
            EXPECT_EQ(written.error(), OutboxError::InvalidIdentifier) << c.key;
            EXPECT_EQ(read.error(), OutboxError::InvalidIdentifier) << c.key;
        }
    }
}

TEST(OutboxListing, TransferValues) {
    auto o = Opened::make();
    EXPECT_EQ(read_value(o->outbox, "never"), "none");

    // The stored text has its keys sorted and keeps 1.0 with its point, so values are written in
    // the outbox form and not copied as they were given.
    ASSERT_TRUE(write_transfer_metadata(o->outbox, "obj", parse_json(R"({"b":1.0,"a":[2,"x"]})").value()));
    EXPECT_EQ(o->folder.rows("SELECT value_json FROM transfer_metadata WHERE key = 'obj'"),
              std::vector<std::string>{R"({"a":[2,"x"],"b":1.0})"});

    // A null value is stored as the four-letter text null and reads back as a filled optional,
    // unlike the key "never" above.
    ASSERT_TRUE(write_transfer_metadata(o->outbox, "null", Json(nullptr)));
    EXPECT_EQ(o->folder.rows("SELECT value_json FROM transfer_metadata WHERE key = 'null'"),
              std::vector<std::string>{"null"});
    const auto null_value = read_transfer_metadata(o->outbox, "null");
    ASSERT_TRUE(null_value && *null_value);
    EXPECT_TRUE((*null_value)->is_null());

    // "x" plus its two quotes: a string value of 32768 bytes of text.
    const Json exact = std::string(32766, 'x');
    ASSERT_TRUE(write_transfer_metadata(o->outbox, "exact", exact));
    const auto read = read_transfer_metadata(o->outbox, "exact");
    ASSERT_TRUE(read && *read);
    EXPECT_TRUE(json_equal(**read, exact));
    // One character more makes 32767 + 2 quotes = 32769 bytes, one over the limit.
    EXPECT_EQ(write_transfer_metadata(o->outbox, "big", Json(std::string(32767, 'x'))).error(),
              OutboxError::DescriptionTooLarge);
    // The refused value must not leave a row behind.
    EXPECT_EQ(read_value(o->outbox, "big"), "none");
}

TEST(OutboxListing, BrokenStoredTransferValuesReadAsInvalidUntilReplaced) {
    // Three ways for a stored value to be invalid: empty, not parseable, and valid JSON that is
    // one byte too long (32767 characters plus two quotes). The direct insert gets around the
    // limits that the write function applies.
    for (const std::string& stored : {std::string(""), std::string("{"), "\"" + std::string(32767, 'x') + "\""}) {
        auto o = Opened::make();
        {
            // The inner scope closes this second connection before the outbox is used.
            const SqliteHandle db = o->folder.raw();
            ASSERT_TRUE(sqlite_run(db.get(), "INSERT INTO transfer_metadata VALUES ('k', ?1)", stored));
        }
        EXPECT_EQ(read_transfer_metadata(o->outbox, "k").error(), OutboxError::StoredDataInvalid) << stored.size();
        // SQLite's length() counts characters, which equals the byte count because the stored
        // texts are ASCII. It shows that the failed read left the value in place.
        EXPECT_EQ(o->folder.rows("SELECT length(value_json) FROM transfer_metadata"),
                  std::vector<std::string>{std::to_string(stored.size())});
        // A write does not look at the old value, so it succeeds and makes the key readable again.
        ASSERT_TRUE(write_transfer_metadata(o->outbox, "k", Json(true)));
        EXPECT_EQ(read_value(o->outbox, "k"), "true");
    }
}

}  // namespace
}  // namespace pw
