/*
 * Drives the transitions mainly through the fixture's commands and compares their JSON answers, so
 * arguments, session checks, stored record and answer are tested together. Most tests start from a
 * canvas that is saved and enabled, which leaves version 1 pending, and then acknowledge, block,
 * resume or save again. Restarts between the steps and a final read of the record show what was
 * really stored, also after a refusal. One test calls the pure functions directly, for records the
 * commands do not reach.
 */
#include "cloud/outbox/outbox_transitions.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "cloud/outbox/testing/cloud_store_fixture.h"
#include "cloud/outbox/testing/sample_description.h"

namespace pw {
namespace {

using testing::CloudStoreFixture;
using testing::outbox_text;

constexpr const char* kCanvas = "a1111111-1111-4111-8111-111111111111";
// A well-formed id that no test saves, so it passes the identifier check and fails only as not
// linked.
constexpr const char* kUnknown = "c3333333-3333-4333-8333-333333333333";

// The whole answer is compared with this object, so a refusal must carry nothing besides its
// error.
Json error_of(OutboxError code) { return Json{{"error", outbox_text(code)}}; }

Json workspace_named(const std::string& name) {
    Json project = testing::sample_description(kCanvas);
    // The name is the only thing that differs between two saves, which makes "v1" and "v2"
    // different content of the same canvas.
    project["name"] = name;
    return Json{{"schemaVersion", 2}, {"activeProjectId", kCanvas}, {"projects", Json::array({project})}};
}

// Needs a state with a pending mutation; on a null one the conversion to a string throws.
std::string mutation_of(const Json& state) { return state["pending"]["mutationId"].get<std::string>(); }

// One canvas enrolled: pending at version 1.
struct Enrolled : CloudStoreFixture {
    // Hides the fixture's own member of the same name: `f.state` is the enabled record here, but
    // the session state in a test that uses CloudStoreFixture directly.
    Json state;
    Enrolled() {
        // EXPECT and not ASSERT, because a fatal assertion returns from its function and
        // GoogleTest does not allow that in a constructor. A successful save answers null.
        EXPECT_EQ(save(workspace_named("v1")), nullptr);
        state = enable(kCanvas);
    }
};

TEST(OutboxTransitions, AckWalksThePendingCanvasToSynced) {
    Enrolled f;
    ASSERT_EQ(f.state["localVersion"], 1) << f.state;
    EXPECT_EQ(f.state["acknowledgedVersion"], 0);
    EXPECT_EQ(f.state["baseRevision"], nullptr);
    const std::string first = mutation_of(f.state);

    // Version 1 is both the pending and the local version, so nothing is left to queue.
    const Json synced = f.ack(kCanvas, first, "rev-1");
    EXPECT_EQ(synced["acknowledgedVersion"], 1);
    EXPECT_EQ(synced["baseRevision"], "rev-1");
    EXPECT_EQ(synced["pending"], nullptr);
    EXPECT_EQ(synced["lastAcknowledgement"], Json({{"mutationId", first}, {"revision", "rev-1"}}));
    f.restart();
    EXPECT_EQ(f.ack(kCanvas, first, "rev-1"), synced);  // a repeat
    // The mutation is known but its revision differs from the recorded one, which is a
    // contradiction and not a repeat.
    EXPECT_EQ(f.ack(kCanvas, first, "rev-2"), error_of(OutboxError::ConflictingResults));
    EXPECT_EQ(f.ack(kCanvas, "d4444444-4444-4444-8444-444444444444", "rev-2"),
              error_of(OutboxError::ResponseMismatch));  // nothing pending
    // Neither the repeat nor the two refusals changed the record.
    EXPECT_EQ(f.get(kCanvas), synced);

    // Synced, then saved twice: one mutation on rev-1 carries version 2; the
    // ack of it queues version 3 on the acknowledged revision.
    ASSERT_EQ(f.save(workspace_named("v2")), nullptr);
    const Json second = f.get(kCanvas);
    EXPECT_EQ(second["localVersion"], 2);
    EXPECT_EQ(second["pending"]["baseRevision"], "rev-1");
    ASSERT_EQ(f.save(workspace_named("v3")), nullptr);
    const Json third = f.get(kCanvas);
    EXPECT_EQ(third["localVersion"], 3);
    // The second save raises only the local version. The mutation already queued keeps its id and
    // its snapshot of version 2, since it may be on its way.
    EXPECT_EQ(third["pending"], second["pending"]);

    f.restart();
    // Acknowledges version 2 while the local version is 3, so the answer already holds the next
    // mutation: a new id, version 3, on the base "rev-2".
    const Json requeued = f.ack(kCanvas, mutation_of(second), "rev-2");
    EXPECT_EQ(requeued["acknowledgedVersion"], 2);
    EXPECT_EQ(requeued["localVersion"], 3);
    EXPECT_EQ(requeued["baseRevision"], "rev-2");
    EXPECT_NE(mutation_of(requeued), mutation_of(second));
    EXPECT_EQ(requeued["pending"]["localVersion"], 3);
    EXPECT_EQ(requeued["pending"]["baseRevision"], "rev-2");
    EXPECT_EQ(requeued["pending"]["snapshot"], requeued["latest"]);
    EXPECT_EQ(requeued["latest"]["project"]["name"], "v3");
}

TEST(OutboxTransitions, BlocksAndTheirWayOut) {
    // Three outcomes are covered: an acknowledgement clears the blocks that are not final, a
    // resume clears just the block it names, and any other pairing is refused. A null in the last
    // column means the block is gone.
    struct Case {
        const char* block;
        const char* then;  // "ack", or a resume reason
        Json expected_blocked;  // after `then`; an error object when refused
    } cases[] = {
        {"needs_login", "ack", nullptr},
        {"quota_exceeded", "ack", nullptr},
        {"error", "ack", nullptr},
        {"conflict", "ack", error_of(OutboxError::ResolutionRequired)},
        {"remote_deleted", "ack", error_of(OutboxError::ResolutionRequired)},
        {"needs_login", "needs_login", nullptr},
        {"quota_exceeded", "quota_exceeded", nullptr},
        {"error", "error", nullptr},
        {"quota_exceeded", "needs_login", error_of(OutboxError::OtherRecoveryRequired)},
        {"error", "needs_login", error_of(OutboxError::OtherRecoveryRequired)},
        {"needs_login", "error", error_of(OutboxError::OtherRecoveryRequired)},
        {"conflict", "needs_login", error_of(OutboxError::OtherRecoveryRequired)},
    };
    for (const Case& c : cases) {
        // Enrolled anew for each case, as a block or an acknowledgement changes the record for
        // good.
        Enrolled f;
        const std::string mutation = mutation_of(f.state);
        const Json blocked = f.block(kCanvas, mutation, c.block);
        ASSERT_EQ(blocked["blocked"], c.block) << c.block << blocked;
        // Blocking leaves the queued mutation as it was, with the same id, so that it can still be
        // acknowledged or sent again.
        EXPECT_EQ(blocked["pending"], f.state["pending"]) << c.block;
        f.restart();
        const std::string then = c.then;
        const Json after = then == "ack" ? f.ack(kCanvas, mutation, "rev-1") : f.resume(kCanvas, then);
        if (c.expected_blocked.is_object()) {
            EXPECT_EQ(after, c.expected_blocked) << c.block << " then " << then;
            // A refused way out leaves the record as the block had stored it.
            EXPECT_EQ(f.get(kCanvas), blocked) << c.block << " then " << then;
        } else {
            EXPECT_EQ(after["blocked"], nullptr) << c.block << " then " << then << after;
            // A resume keeps the queued mutation for the next pass.
            if (then != "ack") {
                EXPECT_EQ(after["pending"], f.state["pending"]);
            }
        }
    }
}

TEST(OutboxTransitions, FinalBlocksStayAndStaleMutationsAreRefused) {
    Enrolled f;
    const std::string mutation = mutation_of(f.state);
    // A well-formed id that was never queued, so it gets past the identifier check and fails on
    // the comparison with the pending mutation.
    const std::string stale = "d4444444-4444-4444-8444-444444444444";
    EXPECT_EQ(f.block(kCanvas, stale, "error"), error_of(OutboxError::ResponseMismatch));
    EXPECT_EQ(f.ack(kCanvas, stale, "rev-1"), error_of(OutboxError::ResponseMismatch));
    EXPECT_EQ(f.block(kCanvas, mutation, "needs_login")["blocked"], "needs_login");
    EXPECT_EQ(f.block(kCanvas, mutation, "conflict")["blocked"], "conflict");  // replaces needs_login
    // The weaker reason is not an error: the call succeeds and answers with the block that stays.
    EXPECT_EQ(f.block(kCanvas, mutation, "error")["blocked"], "conflict");
    EXPECT_EQ(f.block(kUnknown, mutation, "error"), error_of(OutboxError::NotLinked));
    EXPECT_EQ(f.resume(kUnknown, "needs_login"), error_of(OutboxError::NotLinked));
    // The mutation id is a real one, but there is no row for this canvas, and that is judged
    // first.
    EXPECT_EQ(f.ack(kUnknown, mutation, "rev-1"), error_of(OutboxError::NotLinked));

    // A save while blocked raises the version and keeps mutation and block.
    ASSERT_EQ(f.save(workspace_named("v2")), nullptr);
    const Json saved = f.get(kCanvas);
    EXPECT_EQ(saved["localVersion"], 2);
    EXPECT_EQ(saved["blocked"], "conflict");
    EXPECT_EQ(mutation_of(saved), mutation);
}

TEST(OutboxTransitions, ResumeWithAReasonNoResumeLiftsTouchesNoDatabase) {
    // The plain fixture, because enrolling a canvas would create the very folder whose absence is
    // checked at the end.
    CloudStoreFixture f;
    for (const char* reason : {"conflict", "remote_deleted"}) {
        EXPECT_EQ(f.resume(kCanvas, reason), error_of(OutboxError::OtherRecoveryRequired)) << reason;
    }
    EXPECT_FALSE(std::filesystem::exists(f.account_folder()));
}

TEST(OutboxTransitions, ArgumentsAreCheckedInOrder) {
    Enrolled f;
    const std::string mutation = mutation_of(f.state);
    // The id of kCanvas with its first letter in upper case, which the canonical form does not
    // allow.
    const std::string bad_id = "A1111111-1111-4111-8111-111111111111";
    struct Case {
        std::string mutation, revision, canvas;
        OutboxError code;
    } cases[] = {
        {mutation, std::string(129, 'r'), bad_id, OutboxError::InvalidRevision},
        {mutation, "", kCanvas, OutboxError::InvalidRevision},
        {mutation, "rev 1", kCanvas, OutboxError::InvalidRevision},
        {mutation, "rev\"1", kCanvas, OutboxError::InvalidRevision},
        {bad_id, "rev 1", kCanvas, OutboxError::InvalidIdentifier},
        {mutation, "rev-1", bad_id, OutboxError::InvalidIdentifier},
        {"00000000-0000-0000-0000-000000000000", "rev-1", kCanvas, OutboxError::InvalidIdentifier},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(f.ack(c.canvas, c.mutation, c.revision), error_of(c.code)) << c.mutation << " " << c.revision;
    }
    // Succeeds only because none of the refused calls above used up the pending mutation. It also
    // shows that a revision of the full 128 characters is taken.
    EXPECT_EQ(f.ack(kCanvas, mutation, std::string(128, '~'))["acknowledgedVersion"], 1);
    // Nothing is pending any more, yet the answer is about the identifier, as the arguments are
    // judged before the record.
    EXPECT_EQ(f.block(kCanvas, bad_id, "error"), error_of(OutboxError::InvalidIdentifier));
    EXPECT_EQ(f.resume(bad_id, "needs_login"), error_of(OutboxError::InvalidIdentifier));
    EXPECT_EQ(f.enable(bad_id), error_of(OutboxError::InvalidIdentifier));
    EXPECT_EQ(f.enable(kUnknown), error_of(OutboxError::NotLinked));
    // The canvas id "x" is invalid too, but an unknown reason already fails while the arguments
    // are read, so the answer is that message and not an outbox code.
    EXPECT_NE(f.answer("cloud_outbox_resume", R"("canvasId":"x","reason":"later")")["error"].get<std::string>().find(
                  "unknown variant `later`"),
              std::string::npos);
}

TEST(OutboxTransitions, EnableRefreshesAnEnrolledCanvas) {
    Enrolled f;
    // Unchanged content: the same state.
    EXPECT_EQ(f.enable(kCanvas), f.state);
    // Without a cloud copy nothing can be enabled.
    CloudStoreFixture empty;
    // This fixture never saved a workspace, so the canvas is missing along with the whole cloud
    // copy.
    EXPECT_EQ(empty.enable(kCanvas), error_of(OutboxError::NotLinked));
}

TEST(OutboxTransitions, LocalModeAnswersSessionRequired) {
    CloudStoreFixture f(testing::cloud_session(WorkspaceMode::Local));
    const Json required = {{"error", "cloud_session_required"}};
    // The arguments are all well formed, which leaves the session as the only ground for refusal.
    const std::string m = "d4444444-4444-4444-8444-444444444444";
    EXPECT_EQ(f.enable(kCanvas), required);
    EXPECT_EQ(f.ack(kCanvas, m, "r"), required);
    EXPECT_EQ(f.block(kCanvas, m, "error"), required);
    EXPECT_EQ(f.resume(kCanvas, "needs_login"), required);
    EXPECT_EQ(f.resume(kCanvas, "error"), required);
}

TEST(OutboxTransitions, AStaleGenerationIsRefusedBeforeAnyWork) {
    CloudStoreFixture f;
    f.state.generation = 2;  // the calls now name a generation that is not current
    // Nothing was saved either, so an answer about the session and not about a missing link shows
    // which check comes first.
    EXPECT_EQ(f.enable(kCanvas), Json({{"error", "cloud_stale_session"}}));
}

// The pure transitions on records that no command reaches directly.
TEST(OutboxTransitions, PureTransitionsLeaveTheirInputAlone) {
    testing::CountingRandom random;
    const CanvasState state = testing::sample_state();
    // Without a record the answer is the same for all three, whatever else is passed.
    EXPECT_EQ(apply_acknowledgement(std::nullopt, testing::kSampleMutation, "r", random).error(),
              OutboxError::NotLinked);
    EXPECT_EQ(apply_block(std::nullopt, testing::kSampleMutation, BlockedReason::Error).error(), OutboxError::NotLinked);
    EXPECT_EQ(apply_resume(std::nullopt, BlockedReason::NeedsLogin).error(), OutboxError::NotLinked);
    // The record's block is not the one named, so there is nothing this resume could lift.
    EXPECT_EQ(apply_resume(state, BlockedReason::NeedsLogin).error(), OutboxError::OtherRecoveryRequired);
    // The last acknowledgement is judged before the pending mutation.
    const auto repeat = apply_acknowledgement(state, state.last_acknowledgement->mutation_id, "rev-1", random);
    ASSERT_TRUE(repeat);
    // The sample still has a pending mutation, and the repeat must leave that in place as well.
    EXPECT_EQ(serialize_canvas_state_answer(*repeat), serialize_canvas_state_answer(state));
}

// The engine asks for the acknowledgement or block without the snapshots it
// throws away: the same transition and stored record, the same answer but
// for `latest` and the pending mutation's `snapshot`.
TEST(OutboxTransitions, WithoutSnapshotsAnswersTheSameRecordLessItsSnapshots) {
    struct Case {
        const char* name;
        bool saved_again;     // a newer version is queued when the ack lands
        const char* command;  // cloud_outbox_ack or cloud_outbox_block
        // Starts with a comma because it is appended to arguments that are already written out.
        const char* extra;    // the argument, as the call spells it
        bool omitted;
    };
    const Case cases[] = {
        {"ack to synced", false, "cloud_outbox_ack", R"(,"withoutSnapshots":true)", true},
        {"ack that queues the next version", true, "cloud_outbox_ack", R"(,"withoutSnapshots":true)", true},
        {"block", false, "cloud_outbox_block", R"(,"withoutSnapshots":true)", true},
        {"asked with the snapshots", true, "cloud_outbox_ack", R"(,"withoutSnapshots":false)", false},
        {"null reads as absent", false, "cloud_outbox_block", R"(,"withoutSnapshots":null)", false},
    };
    // Plays one case from an empty store. Comparing two runs works only if both draw the same
    // mutation ids, as the ids are part of the records compared.
    const auto run = [](const Case& c, const std::string& extra) {
        Enrolled f;
        std::string mutation = mutation_of(f.state);
        // Acknowledges version 1, then saves twice: version 2 becomes the pending mutation and
        // version 3 waits behind it. The acknowledgement under test therefore queues version 3.
        if (c.saved_again) {
            EXPECT_FALSE(f.ack(kCanvas, mutation, "rev-1").contains("error"));
            EXPECT_EQ(f.save(workspace_named("v2")), nullptr);
            // Read again, because the first mutation is done and the save queued another one.
            mutation = mutation_of(f.get(kCanvas));
            EXPECT_EQ(f.save(workspace_named("v3")), nullptr);
        }
        // Both texts begin with the quote that closes the mutation id, so they fit only directly
        // behind it.
        const std::string last = std::string(c.command) == "cloud_outbox_ack" ? R"(","revision":"rev-2")"
                                                                             : R"(","reason":"conflict")";
        const Json answer =
            f.answer(c.command, R"("canvasId":")" + std::string(kCanvas) + R"(","mutationId":")" + mutation + last + extra);
        f.restart();
        return std::pair<Json, Json>{answer, f.get(kCanvas)};
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The same case without the argument is the measure for the other run, so the default is
        // to include the snapshots.
        const auto [full, stored_full] = run(c, "");
        const auto [brief, stored_brief] = run(c, c.extra);
        ASSERT_FALSE(full.contains("error")) << full;
        // Leaving out the snapshots may shorten only the answer; the stored record must not
        // differ.
        EXPECT_EQ(stored_brief, stored_full);
        EXPECT_EQ(full, stored_full);
        Json expected = full;
        if (c.omitted) {
            expected.erase("latest");
            // After an acknowledgement that leaves nothing queued, `pending` is null and has no
            // snapshot to remove.
            if (expected["pending"].is_object()) expected["pending"].erase("snapshot");
        }
        EXPECT_EQ(brief, expected);
        // The cases that keep a pending mutation show it without its snapshot.
        if (c.saved_again || std::string(c.command) == "cloud_outbox_block") {
            EXPECT_TRUE(full["pending"].is_object());
        }
    }
}

}  // namespace
}  // namespace pw
