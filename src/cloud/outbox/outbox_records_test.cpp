/*
 * Pins the JSON texts of the record writers, checks that the readers take them back, and feeds the
 * readers texts they must refuse. The tests start from shared sample records, and most bad pending
 * texts are made by editing one spot of a valid one, so a failure points at that edit. The
 * shortcut reader runs over the same bad texts as the full reader, then over valid ones it must
 * leave alone. The last test compares error messages word for word.
 */
#include "cloud/outbox/outbox_records.h"

#include <gtest/gtest.h>

#include <string>

#include "cloud/outbox/outbox_json.h"
#include "cloud/outbox/testing/sample_description.h"

namespace pw {
namespace {

constexpr OutboxError kInvalid = OutboxError::StoredDataInvalid;

// The error of a refused read; an accepted one reads as code 0, which no
// reader answers.
template <class T>
OutboxError refusal(const OutboxResult<T>& result) {
    return result ? OutboxError::InvalidIdentifier : result.error();
}

TEST(OutboxRecords, WritesRecordKeysInTheirOwnOrder) {
    const CanvasState state = testing::sample_state();
    const std::string answer = serialize_canvas_state_answer(state);
    const std::string keys[] = {"accountId",  "canvasId", "localProjectId", "localVersion", "acknowledgedVersion",
                                "baseRevision", "latest", "pending",        "blocked",      "lastAcknowledgement"};
    // Each search starts at the previous key's position, so a key found only before its
    // predecessor fails. Nested records repeat some of these names, which is why the beginning and
    // end of the answer are also compared literally below.
    std::size_t at = 0;
    for (const std::string& key : keys) {
        const auto found = answer.find("\"" + key + "\":", at);
        ASSERT_NE(found, std::string::npos) << key;
        at = found;
    }
    EXPECT_TRUE(answer.starts_with("{\"accountId\":\"account_0b6f2a4c"));
    EXPECT_TRUE(answer.ends_with(",\"blocked\":null,\"lastAcknowledgement\":{\"mutationId\":"
                                 "\"9a8b7c6d-5e4f-4a3b-8c2d-1e0f9a8b7c6d\",\"revision\":\"rev-1\"}}"));
    // The snapshot opens with its project, whose keys are sorted, so `createdAt` comes first
    // there.
    EXPECT_NE(answer.find("\"latest\":{\"project\":{\"createdAt\":"), std::string::npos);

    // Empty optionals must appear as null members and not vanish, so a consumer finds the same
    // keys in every full answer.
    CanvasState bare = state;
    bare.pending.reset();
    bare.base_revision.reset();
    bare.last_acknowledgement.reset();
    bare.blocked = BlockedReason::QuotaExceeded;
    const std::string text = serialize_canvas_state_answer(bare);
    EXPECT_NE(text.find(",\"baseRevision\":null,\"latest\":"), std::string::npos);
    EXPECT_TRUE(text.ends_with(",\"pending\":null,\"blocked\":\"quota_exceeded\",\"lastAcknowledgement\":null}"));
}

TEST(OutboxRecords, ReadersTakeBackWhatTheWritersWrote) {
    const CanvasState state = testing::sample_state();
    const auto pending = read_pending_mutation(serialize_pending_mutation(*state.pending));
    ASSERT_TRUE(pending);
    EXPECT_EQ(pending->mutation_id, state.pending->mutation_id);
    EXPECT_EQ(pending->local_version, 3u);
    EXPECT_EQ(pending->base_revision, "rev-1");
    EXPECT_EQ(pending->snapshot.content_fingerprint, state.latest.content_fingerprint);
    EXPECT_TRUE(json_equal(pending->snapshot.project, state.latest.project));

    const auto ack = read_acknowledgement(serialize_acknowledgement(*state.last_acknowledgement));
    ASSERT_TRUE(ack);
    EXPECT_EQ(ack->revision, "rev-1");

    // The reasons are listed by hand. One added to the enum has to be added here as well, or its
    // round trip goes untested.
    for (const auto reason : {BlockedReason::NeedsLogin, BlockedReason::QuotaExceeded, BlockedReason::Conflict,
                              BlockedReason::RemoteDeleted, BlockedReason::Error}) {
        EXPECT_EQ(read_blocked_reason(serialize_blocked_reason(reason)), reason);
    }
}

TEST(OutboxRecords, PendingReaderRefusesWhatItsWriterNeverWrites) {
    const std::string good = serialize_pending_mutation(*testing::sample_state().pending);
    // Edits the first match in a copy, so `good` stays intact for the other cases. If the sample
    // no longer contains `from`, the expectation names it before replace() throws for the bad
    // position.
    const auto replaced = [&](std::string_view from, std::string_view to) {
        std::string text = good;
        const auto at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return text.replace(at, from.size(), to);
    };
    struct Case {
        const char* name;
        std::string text;
    };
    // The refusals come from different layers. `extra` fails the key set, while the second
    // `canvasId` is an allowed name that only the repeated-key check can catch. 3.0 and -3 both
    // fail in count(), the first for its type and the second for its sign. The text wrapped in an
    // array is valid JSON but no object.
    const Case cases[] = {
        {"extra key", replaced("{\"accountId\"", "{\"extra\":1,\"accountId\"")},
        {"repeated key", replaced("{\"accountId\"", "{\"canvasId\":\"x\",\"accountId\"")},
        {"missing required key", replaced("\"localVersion\":3,", "")},
        {"version as a float", replaced("\"localVersion\":3", "\"localVersion\":3.0")},
        {"negative version", replaced("\"localVersion\":3", "\"localVersion\":-3")},
        {"revision not a text", replaced("\"baseRevision\":\"rev-1\"", "\"baseRevision\":7")},
        {"snapshot with an extra key", replaced("\"serializedBytes\":", "\"more\":0,\"serializedBytes\":")},
        {"project not an object", replaced("\"project\":{", "\"project\":[{") + "]"},
        {"repeated key inside the project", replaced("\"project\":{", "\"project\":{\"name\":\"x\",")},
        {"not JSON", good.substr(0, good.size() - 1)},
        {"an array", "[" + good + "]"},
    };
    // The reading that copies the snapshot from the latest one takes none of them either.
    const DescriptionSnapshot& latest = testing::sample_state().latest;
    // Must be the text of the very snapshot passed beside it, since the shortcut copies the value
    // without comparing the two.
    const std::string latest_text = serialize_description_snapshot(latest);
    for (const Case& c : cases) {
        EXPECT_EQ(refusal(read_pending_mutation(c.text)), kInvalid) << c.name;
        // The shortcut gives no error code, only none, which sends its caller to the full reader
        // for the verdict.
        EXPECT_FALSE(read_pending_mutation_over_latest(c.text, latest_text, latest)) << c.name;
    }
    // The unedited text has to succeed, or the refusals above would prove nothing about the edits.
    // Writing the result again must give the same bytes.
    const auto shared = read_pending_mutation_over_latest(good, latest_text, latest);
    ASSERT_TRUE(shared);
    EXPECT_EQ(serialize_pending_mutation(*shared), good);
    // Another snapshot, or the same values spelt otherwise, is left to the full reader.
    const CanvasState other = [] {
        CanvasState state = testing::sample_state();
        state.latest = testing::sample_snapshot(testing::sample_description("0f2a9c4e-8b1d-4e6f-9a2b-7c5d1e0f4a3b"));
        return state;
    }();
    EXPECT_FALSE(read_pending_mutation_over_latest(good, serialize_description_snapshot(other.latest), other.latest));
    // Both of these edits leave valid JSON with an unchanged snapshot, so they get as far as the
    // head comparison. The writer puts no space after the brace, and it writes a missing base
    // revision as null, so neither head matches.
    EXPECT_FALSE(read_pending_mutation_over_latest(replaced("{\"accountId\"", "{ \"accountId\""), latest_text, latest));
    EXPECT_FALSE(read_pending_mutation_over_latest(replaced("\"baseRevision\":\"rev-1\",", ""), latest_text, latest));
    // A nullable key may be left out; it reads as null.
    const auto without_revision = read_pending_mutation(replaced("\"baseRevision\":\"rev-1\",", ""));
    ASSERT_TRUE(without_revision);
    EXPECT_FALSE(without_revision->base_revision);
}

TEST(OutboxRecords, SmallReadersRefuseOtherShapes) {
    // In turn: a missing revision, a null one where null is not allowed, an unknown key, and a
    // value that is no object.
    for (const char* text : {"{\"mutationId\":\"m\"}", "{\"mutationId\":\"m\",\"revision\":null}",
                             "{\"mutationId\":\"m\",\"revision\":\"r\",\"x\":1}", "\"r\""}) {
        EXPECT_EQ(refusal(read_acknowledgement(text)), kInvalid) << text;
    }
    // The first text lacks quotation marks and is not JSON, the second differs only in case, the
    // third is an unknown name, and the last two are not strings.
    for (const char* text : {"needs_login", "\"Needs_login\"", "\"paused\"", "null", "[\"error\"]"}) {
        EXPECT_EQ(refusal(read_blocked_reason(text)), kInvalid) << text;
    }
}

TEST(OutboxErrors, AppendTheTextAloneForEveryCode) {
    std::string buffer;
    append_outbox_error_message(OutboxError::StorageFailed, buffer);
    EXPECT_EQ(buffer, "Native cloud outbox storage operation failed");
    // Emptied so that the next comparison sees the second message alone.
    buffer.clear();
    append_outbox_error_message(OutboxError::StoredDataInvalid, buffer);
    EXPECT_EQ(buffer, "Stored outbox data failed validation; keep the database for recovery");
    EXPECT_EQ(outbox_error_text(OutboxError::InvalidIdentifier), "Invalid native outbox identifier");
    EXPECT_EQ(outbox_error_text(OutboxError::DescriptionTooLarge), "Cloud description exceeds the beta limit");
    EXPECT_EQ(outbox_error_text(OutboxError::Stopped), "This account outbox is stopped");
}

}  // namespace
}  // namespace pw
