/*
 * Runs the outbox and transfer commands through a real dispatcher, over a temporary data folder,
 * and compares the exact replies. Most tests let a first command create the outbox, then write
 * rows or break them through a second SQLite connection and call the commands again. That way they
 * check key order, the validation of stored data, the size and key limits of transfers, and the
 * gate in front of the outbox. The last test makes the writes and syncs of a put fail one after
 * another through the fault-injecting VFS.
 */
#include "cloud/outbox/outbox_commands.h"

#include <gtest/gtest.h>

#include <string>

#include "cloud/outbox/outbox_records.h"
#include "cloud/outbox/testing/sample_description.h"
#include "commands/testing/dispatch_fixture.h"
#include "core/testing/fault_vfs.h"
#include "support/temp_dir.h"

namespace pw {
namespace {

using testing::ContextFixture;
using testing::error_reply;
using testing::json_reply;

constexpr const char* kStorageText = "Native cloud outbox storage operation failed";

// By default the session ends an hour after the test clock. Generation 1 matches the
// expectedGeneration that OutboxCommands::call sends, so calls are not refused as stale.
SessionState signed_in(WorkspaceMode mode, std::int64_t expires_at = testing::kTestNow + 3600) {
    SessionState state;
    state.session = ContextFixture::session(expires_at);
    state.generation = 1;
    state.mode = mode;
    return state;
}

// The four commands on a real dispatcher, over a data folder of their own.
struct OutboxCommands {
    // The order of the members matters: cloud is built from the folder's path and dispatch from
    // cloud's context. They end in reverse, so the folder outlives both.
    testing::TempDir dir;
    ContextFixture cloud;
    testing::DispatchFixture dispatch;

    explicit OutboxCommands(SessionState state = signed_in(WorkspaceMode::Cloud), OutboxOpenOptions options = {})
        : cloud(std::move(state), dir.path().string()), dispatch(testing::app_state_for(cloud.context)) {
        add_outbox_commands(dispatch.dispatcher, std::move(options));
    }

    // The arguments are bare JSON members without braces. "key":"k" gives the body
    // {"expectedGeneration":1,"key":"k"}, and an empty text adds no comma.
    BridgeReply call(const char* command, const std::string& arguments = "") {
        std::string body = R"({"expectedGeneration":1)";
        if (!arguments.empty()) body += "," + arguments;
        body += "}";
        return dispatch.call(testing::json_call(command, body));
    }

    // The place where the commands keep the outbox of the test account. The file is there only
    // after an accepted command has opened it, so tests make a call before they use sql or store.
    std::filesystem::path outbox_file() const {
        return dir.path() / "cloud-v1" / "production" / testing::kTestAccount / "outbox-v1.sqlite3";
    }

    // A failed ASSERT in a helper ends the helper and not the test that called it; the test is
    // still marked as failed.
    void sql(const std::string& statements) const {
        auto db = sqlite_open(outbox_file(), {});
        ASSERT_TRUE(db);
        ASSERT_TRUE(sqlite_exec(db->get(), statements.c_str()));
    }

    // Writes the cloud_canvases row alone, with its last two columns, the block and the last
    // acknowledgement, as NULL. A pending mutation in the state is not stored; tests that need one
    // insert it into pending_mutations themselves. The INSERT names no columns, so it depends on
    // their order in the table.
    void store(const CanvasState& state) const {
        auto db = sqlite_open(outbox_file(), {});
        ASSERT_TRUE(db);
        ASSERT_TRUE(sqlite_run(db->get(), "INSERT INTO cloud_canvases VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, NULL, NULL)",
                               state.canvas_id, state.account_id, state.local_project_id,
                               static_cast<std::int64_t>(state.local_version),
                               static_cast<std::int64_t>(state.acknowledged_version), state.base_revision,
                               serialize_description_snapshot(state.latest)));
    }
};

// A caught-up record of the test context's account.
CanvasState record(const std::string& canvas_id) {
    CanvasState state = testing::sample_state();
    state.account_id = testing::kTestAccount;
    state.canvas_id = canvas_id;
    state.pending.reset();
    state.last_acknowledgement.reset();
    // Without a pending mutation the stored data is valid only when both versions are equal, so
    // this keeps the record acceptable to the checks.
    state.acknowledged_version = state.local_version;
    return state;
}

// The size counts the two quotes: 32768 gives 32766 times x between them, a JSON string of exactly
// 32768 bytes.
std::string quoted_x(std::size_t text_bytes) { return "\"" + std::string(text_bytes - 2, 'x') + "\""; }

TEST(OutboxCommands, ListAndGetAnswerRecordsInKeyOrder) {
    OutboxCommands f;
    // This call also creates the outbox file that store opens next.
    EXPECT_EQ(f.call("cloud_outbox_list"), json_reply("[]"));
    // The b record is stored before the a record, so the expected reply shows sorting by id and
    // not the order of insertion.
    const std::string ids[] = {"b0000000-0000-4000-8000-000000000002", "a0000000-0000-4000-8000-000000000001"};
    for (const std::string& id : ids) f.store(record(id));
    EXPECT_EQ(f.call("cloud_outbox_list"), json_reply("[" + serialize_canvas_state_answer(record(ids[1])) + "," +
                                                      serialize_canvas_state_answer(record(ids[0])) + "]"));
    EXPECT_EQ(f.call("cloud_outbox_get", R"("canvasId":")" + ids[0] + "\""),
              json_reply(serialize_canvas_state_answer(record(ids[0]))));
    // A well-formed id without a row answers null, while the upper-case id in the next call is
    // refused as malformed.
    EXPECT_EQ(f.call("cloud_outbox_get", R"("canvasId":"c0000000-0000-4000-8000-000000000003")"), json_reply("null"));
    EXPECT_EQ(f.call("cloud_outbox_get", R"("canvasId":"A0000000-0000-4000-8000-000000000001")"),
              error_reply("Invalid native outbox identifier"));

    // The b record now has a local version that differs from the acknowledged one with nothing
    // pending. One such row makes the whole list fail, although the a record is still valid.
    f.sql("UPDATE cloud_canvases SET local_version = 9 WHERE canvas_id LIKE 'b%'");
    EXPECT_EQ(f.call("cloud_outbox_list"),
              error_reply("Stored outbox data failed validation; keep the database for recovery"));
}

// The engine's narrow list is the full list's records cut to what it reads, in the same order,
// and refuses what the full list refuses.
TEST(OutboxCommands, WorkAnswersTheListsRecordsWithoutTheirSnapshots) {
    OutboxCommands f;
    EXPECT_EQ(f.call("cloud_outbox_work"), json_reply("[]"));
    CanvasState waiting = testing::sample_state();
    // The account and canvas ids are set in the record and in its pending mutation together, so
    // the two keep naming the same canvas.
    waiting.account_id = waiting.pending->account_id = testing::kTestAccount;
    waiting.canvas_id = waiting.pending->canvas_id = "b0000000-0000-4000-8000-000000000002";
    // store writes NULL for the acknowledgement, so the state in memory drops it as well.
    waiting.last_acknowledgement.reset();
    f.store(waiting);
    {
        auto db = sqlite_open(f.outbox_file(), {});
        ASSERT_TRUE(db);
        // store has written only the canvas row, so the pending mutation gets its own row here.
        ASSERT_TRUE(sqlite_run(db->get(), "INSERT INTO pending_mutations VALUES (?1, ?2, ?3)", waiting.canvas_id,
                               waiting.pending->mutation_id, serialize_pending_mutation(*waiting.pending)));
    }
    f.store(record("a0000000-0000-4000-8000-000000000001"));
    // The column holds JSON text, so the value is a JSON string with its quotes inside the SQL
    // literal.
    f.sql("UPDATE cloud_canvases SET blocked_json = '\"conflict\"' WHERE canvas_id LIKE 'a%'");

    const BridgeReply listed = f.call("cloud_outbox_list");
    const BridgeReply work = f.call("cloud_outbox_work");
    ASSERT_EQ(listed.kind, BridgeReply::Kind::JsonValue) << listed.payload;
    ASSERT_EQ(work.kind, BridgeReply::Kind::JsonValue) << work.payload;
    const auto rows = parse_json(listed.payload);
    const auto narrowed = parse_json(work.payload);
    ASSERT_TRUE(rows && narrowed && rows->size() == 2) << listed.payload;
    // The expected answer is cut out of the full list's reply and not written by hand, so the two
    // commands are held to each other in content and in order.
    Json expected = Json::array();
    for (const Json& row : *rows) {
        expected.push_back(
            Json{{"canvasId", row.at("canvasId")}, {"pending", row.at("pending")}, {"blocked", row.at("blocked")}});
    }
    EXPECT_EQ(*narrowed, expected);
    // These two checks keep the comparison from passing on empty fields: row 0 is the a record
    // with its block, row 1 the b record with its pending mutation.
    EXPECT_EQ(expected[0]["blocked"], "conflict");
    EXPECT_EQ(expected[1]["pending"]["mutationId"], waiting.pending->mutation_id);
    // Searched in the raw text, so a member of that name is ruled out at any depth, inside the
    // pending mutation too.
    EXPECT_EQ(work.payload.find("\"latest\""), std::string::npos);

    // The canvas list's status read: the same rows without latest, the pending change by its id.
    const BridgeReply statuses = f.call("cloud_outbox_list", R"("statusOnly":true)");
    ASSERT_EQ(statuses.kind, BridgeReply::Kind::JsonValue) << statuses.payload;
    // The status rows are again derived from the full ones: latest goes, a pending mutation
    // shrinks to its id, and all other members must stay as they are.
    Json status_rows = *rows;
    for (Json& row : status_rows) {
        row.erase("latest");
        if (!row["pending"].is_null()) row["pending"] = Json{{"mutationId", row["pending"]["mutationId"]}};
    }
    EXPECT_EQ(parse_json(statuses.payload), status_rows);
    // An explicit false must give the same reply as leaving the argument out.
    EXPECT_EQ(f.call("cloud_outbox_list", R"("statusOnly":false)"), listed);

    const BridgeReply invalid = error_reply("Stored outbox data failed validation; keep the database for recovery");
    // A latest text read and found valid above, now with content its fingerprint does not
    // match: it is checked again, not taken as known.
    f.sql("UPDATE cloud_canvases SET latest_json = replace(latest_json, '\"name\":\"Board\"', '\"name\":\"Bored\"') "
          "WHERE canvas_id LIKE 'a%'");
    EXPECT_EQ(f.call("cloud_outbox_work"), invalid);
    EXPECT_EQ(f.call("cloud_outbox_list"), invalid);

    f.store(record("c0000000-0000-4000-8000-000000000003"));
    // The a record is refused already, so it is deleted first; otherwise the reply would not show
    // that the version rule is checked for the new c record.
    f.sql("DELETE FROM cloud_canvases WHERE canvas_id LIKE 'a%'; "
          "UPDATE cloud_canvases SET local_version = 9 WHERE canvas_id LIKE 'c%'");
    EXPECT_EQ(f.call("cloud_outbox_work"), invalid);
}

// The work answer reads the same whether its latest text is new (built as a tree and checked)
// or known from an earlier read (its stored pending text taken as it is); the row's other
// texts and the record rules are checked either way.
TEST(OutboxCommands, WorkAnswersTheSameWhetherTheLatestTextIsNewOrKnown) {
    // The two flags choose the stored rows: pending adds a mutation, and pending_of_latest makes
    // its snapshot the record's latest one. The second flag has no effect of its own without the
    // first, so three cases are enough.
    struct Case {
        const char* name;
        bool pending;
        bool pending_of_latest;
    };
    const Case cases[] = {
        {"a pending mutation of the latest snapshot", true, true},
        {"a pending mutation of an older snapshot", true, false},
        {"nothing pending", false, false},
    };
    const BridgeReply invalid = error_reply("Stored outbox data failed validation; keep the database for recovery");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OutboxCommands f;
        EXPECT_EQ(f.call("cloud_outbox_work"), json_reply("[]"));  // the outbox, created
        CanvasState state = testing::sample_state();
        state.account_id = state.pending->account_id = testing::kTestAccount;
        // A description of its own, so no earlier read has seen its text.
        Json description = testing::sample_description();
        description["name"] = std::string("Work answer: ") + c.name;
        state.latest = testing::sample_snapshot(description);
        // Otherwise the mutation keeps the snapshot of the sample state, whose description lacks
        // the name set above and so differs from latest.
        if (c.pending_of_latest) state.pending->snapshot = state.latest;
        if (!c.pending) {
            // Dropping the mutation requires equal versions, or the record would be refused before
            // the case tests anything.
            state.pending.reset();
            state.acknowledged_version = state.local_version;
        }
        f.store(state);
        if (c.pending) {
            auto db = sqlite_open(f.outbox_file(), {});
            ASSERT_TRUE(db);
            ASSERT_TRUE(sqlite_run(db->get(), "INSERT INTO pending_mutations VALUES (?1, ?2, ?3)", state.canvas_id,
                                   state.pending->mutation_id, serialize_pending_mutation(*state.pending)));
        }
        const BridgeReply expected = json_reply("[" + serialize_canvas_work_answer(state) + "]");
        // The first call meets the latest text as new, the second as known. Both must give the
        // same bytes.
        EXPECT_EQ(f.call("cloud_outbox_work"), expected);
        EXPECT_EQ(f.call("cloud_outbox_work"), expected);

        // Known latest text, broken rest of the row.
        f.sql("UPDATE cloud_canvases SET blocked_json = '\"paused\"'");
        EXPECT_EQ(f.call("cloud_outbox_work"), invalid);
        // With a pending mutation the acknowledged version is below it, without one it is the local one.
        f.sql(c.pending ? "UPDATE cloud_canvases SET blocked_json = NULL, acknowledged_version = local_version"
                        : "UPDATE cloud_canvases SET blocked_json = NULL, acknowledged_version = local_version - 1");
        EXPECT_EQ(f.call("cloud_outbox_work"), invalid);
        if (c.pending) {
            // Only the mutation_id column changes. The id inside mutation_json stays as it was, so
            // the column and the text disagree and the row is refused.
            f.sql("UPDATE cloud_canvases SET acknowledged_version = 2; "
                  "UPDATE pending_mutations SET mutation_id = 'd4444444-4444-4444-8444-444444444444'");
            EXPECT_EQ(f.call("cloud_outbox_work"), invalid);
        }
    }
}

TEST(OutboxCommands, TransferPutAndGet) {
    OutboxCommands f;
    EXPECT_EQ(f.call("cloud_transfer_get", R"("key":"asset:a:1")"), json_reply("null"));
    // The value is stored as JSON and not as the text sent: the members come back sorted, a before
    // b, while 1.0 keeps its decimal.
    EXPECT_EQ(f.call("cloud_transfer_put", R"("key":"asset:a:1","value":{"b":[1.0,2],"a":"x"})"), json_reply("null"));
    EXPECT_EQ(f.call("cloud_transfer_get", R"("key":"asset:a:1")"), json_reply(R"({"a":"x","b":[1.0,2]})"));
    // A stored null reads back just like the absent key at the start of the test.
    EXPECT_EQ(f.call("cloud_transfer_put", R"("key":"n","value":null)"), json_reply("null"));
    EXPECT_EQ(f.call("cloud_transfer_get", R"("key":"n")"), json_reply("null"));

    // A value of 32768 bytes, quotes included, is the largest accepted here. One more x is
    // refused, and the read after it shows that the earlier value was not touched.
    EXPECT_EQ(f.call("cloud_transfer_put", R"("key":"big","value":)" + quoted_x(32768)), json_reply("null"));
    EXPECT_EQ(f.call("cloud_transfer_get", R"("key":"big")"), json_reply(quoted_x(32768)));
    EXPECT_EQ(f.call("cloud_transfer_put", R"("key":"big","value":)" + quoted_x(32769)),
              error_reply("Cloud description exceeds the beta limit"));
    EXPECT_EQ(f.call("cloud_transfer_get", R"("key":"big")"), json_reply(quoted_x(32768)));

    const std::string invalid = "Invalid native outbox identifier";
    // A key of 256 characters still passes and one of 257 does not. The loop adds a slash, a blank
    // and the empty key, and wants the same refusal from put and get.
    EXPECT_EQ(f.call("cloud_transfer_put", R"("key":")" + std::string(256, 'k') + R"(","value":1)"), json_reply("null"));
    for (const std::string& key : {std::string(257, 'k'), std::string("a/b"), std::string("a b"), std::string("")}) {
        EXPECT_EQ(f.call("cloud_transfer_put", R"("key":")" + key + R"(","value":1)"), error_reply(invalid)) << key;
        EXPECT_EQ(f.call("cloud_transfer_get", R"("key":")" + key + "\""), error_reply(invalid)) << key;
    }
}

TEST(OutboxCommands, StoppedOutboxRefusesTransfersOnly) {
    OutboxCommands f;
    // The owner row changed in the next step exists only once a command has created the outbox.
    EXPECT_EQ(f.call("cloud_outbox_list"), json_reply("[]"));
    f.sql("UPDATE outbox_owner SET state = 'stopped'");
    EXPECT_EQ(f.call("cloud_outbox_list"), json_reply("[]"));
    EXPECT_EQ(f.call("cloud_transfer_get", R"("key":"k")"), error_reply("This account outbox is stopped"));
    EXPECT_EQ(f.call("cloud_transfer_put", R"("key":"k","value":1)"), error_reply("This account outbox is stopped"));
}

TEST(OutboxCommands, GateNeedsTheScopesAccountWithALiveSessionInEitherMode) {
    struct Case {
        const char* name;
        SessionState state;
        BridgeReply reply;
    };
    SessionState local_signed_out;
    // The generation is set to match the calls, so the refusal comes from the absent session and
    // not from a stale generation.
    local_signed_out.generation = 1;
    // A session that ends exactly at kTestNow is already expired, because the gate wants the clock
    // to be below expires_at. The default end, 3600 seconds later, passes in both modes.
    const Case cases[] = {
        {"cloud mode", signed_in(WorkspaceMode::Cloud), json_reply("[]")},
        {"local mode with a session", signed_in(WorkspaceMode::Local), json_reply("[]")},
        {"local mode without a session", local_signed_out, error_reply("cloud_session_required")},
        {"local mode, session expired", signed_in(WorkspaceMode::Local, testing::kTestNow),
         error_reply("cloud_session_required")},
        {"cloud mode, session expired", signed_in(WorkspaceMode::Cloud, testing::kTestNow),
         error_reply("cloud_session_required")},
    };
    for (const Case& c : cases) {
        OutboxCommands f(c.state);
        EXPECT_EQ(f.call("cloud_outbox_list"), c.reply) << c.name;
    }
    OutboxCommands f;
    // The call names generation 2 while the session has generation 1, which is refused with an
    // error of its own and not with the one for a lacking session.
    EXPECT_EQ(f.dispatch.call(testing::json_call("cloud_outbox_list", R"({"expectedGeneration":2})")),
              error_reply("cloud_stale_session"));
    // No outbox was opened for a refused call.
    OutboxCommands refused(local_signed_out);
    refused.call("cloud_transfer_put", R"("key":"k","value":1)");
    // The temporary folder is the data folder itself, so even an empty subfolder made on the way
    // to the database would fail this check.
    EXPECT_TRUE(std::filesystem::is_empty(refused.dir.path()));
}

// A clean put is counted first, then each of its calls is made to fail in a fresh fixture, once
// alone and once together with those after it.
TEST(OutboxCommands, EveryFailedWriteOrSyncOfAPutAnswersStorageFailedAndLeavesOneValue) {
    using testing::FaultKind;
    using testing::FaultSpan;
    auto& vfs = testing::FaultVfs::instance();
    OutboxOpenOptions options;
    options.vfs = testing::FaultVfs::kName;
    const std::string put = R"("key":"k","value":{"step":2})";
    for (const FaultKind kind : {FaultKind::Write, FaultKind::Sync}) {
        std::int64_t calls = 0;
        {
            OutboxCommands clean(signed_in(WorkspaceMode::Cloud), options);
            // This put creates the outbox and stores step 1 before counting starts, so calls
            // covers only the put that replaces an existing value.
            ASSERT_EQ(clean.call("cloud_transfer_put", R"("key":"k","value":{"step":1})"), json_reply("null"));
            const std::int64_t before = testing::FaultVfs::instance().calls(kind);
            ASSERT_EQ(clean.call("cloud_transfer_put", put), json_reply("null"));
            calls = testing::FaultVfs::instance().calls(kind) - before;
        }
        // A count of zero would leave the loops empty and the test without a single check.
        ASSERT_GT(calls, 0);
        for (const FaultSpan span : {FaultSpan::Once, FaultSpan::FromThenOn}) {
            for (std::int64_t nth = 1; nth <= calls; ++nth) {
                const std::string where = std::string(kind == FaultKind::Write ? "write " : "sync ") +
                                          std::to_string(nth) + (span == FaultSpan::Once ? " once" : " on");
                OutboxCommands f(signed_in(WorkspaceMode::Cloud), options);
                ASSERT_EQ(f.call("cloud_transfer_put", R"("key":"k","value":{"step":1})"), json_reply("null"));
                vfs.arm(kind, nth, span);
                const BridgeReply answer = f.call("cloud_transfer_put", put);
                // Disarmed before the read, so that what the read finds is due to the put alone.
                vfs.disarm();
                EXPECT_TRUE(vfs.fired()) << where;
                // Success is allowed even though a fault fired, but the only error accepted is the
                // storage one.
                EXPECT_TRUE(answer == json_reply("null") || answer == error_reply(kStorageText)) << where << ": " << answer;

                const BridgeReply read = f.call("cloud_transfer_get", R"("key":"k")");
                if (answer == json_reply("null")) {
                    EXPECT_EQ(read, json_reply(R"({"step":2})")) << where;
                } else {
                    // After a storage error either value is accepted, since the error alone does
                    // not tell whether the new one reached the file. Anything else fails,
                    // including null for a lost key.
                    EXPECT_TRUE(read == json_reply(R"({"step":1})") || read == json_reply(R"({"step":2})"))
                        << where << ": " << read;
                }
            }
        }
    }
}

}  // namespace
}  // namespace pw
