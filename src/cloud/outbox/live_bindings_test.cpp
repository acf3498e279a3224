/*
 * Drives mark-live and the binding list through a CloudStoreFixture and compares what the outbox
 * holds afterwards. Each test saves a workspace first, marks canvases live with or without an
 * expected mutation id, and reads the result back through the fixture's calls. A refusal must
 * leave the observed state as it was, so the table test compares a text taken before the call with
 * one taken after a restart. The other tests cover replacing a binding, a stopped outbox, one
 * owned by another account, and an expired session.
 */
#include "cloud/outbox/live_bindings.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "cloud/outbox/testing/cloud_store_fixture.h"
#include "cloud/outbox/testing/sample_description.h"

namespace pw {
namespace live_binding_cases {

using testing::CloudStoreFixture;
using testing::outbox_text;

constexpr const char* kCanvas = "a1111111-1111-4111-8111-111111111111";
constexpr const char* kOther = "b2222222-2222-4222-8222-222222222222";
constexpr const char* kStranger = "d4444444-4444-4444-8444-444444444444";

Json error_of(OutboxError code) { return Json{{"error", outbox_text(code)}}; }

Json project(const std::string& id, const std::string& name = "Board") {
    Json p = testing::sample_description(id);
    p["name"] = name;
    return p;
}

// The first project becomes the active one, so the list must hold at least one project.
Json workspace_of(const Json& projects) {
    return Json{{"schemaVersion", 2}, {"activeProjectId", projects[0]["id"]}, {"projects", projects}};
}

// What a reader of the outbox sees: the cloud copy, every row and every binding.
std::string observed(CloudStoreFixture& f) {
    // The three reads are joined into one text, so a single comparison shows a change in any of
    // them.
    return f.stored_workspace() + "\n" + f.answer("cloud_outbox_list").dump() + "\n" + f.live_bindings().dump();
}

// kCanvas enabled with a pending mutation, kOther enabled and pending too; the
// answer is kCanvas's pending mutation id.
std::string two_pending_canvases(CloudStoreFixture& f) {
    EXPECT_EQ(f.save(workspace_of(Json::array({project(kCanvas), project(kOther)}))), nullptr);
    f.enable(kOther);
    return f.enable(kCanvas)["pending"]["mutationId"].get<std::string>();
}

// Each case gets a fixture of its own with both canvases pending, makes one mark-live call and
// then takes one of two paths: a refusal must leave everything observed as before, a success must
// show the binding, the removed row and the new workspace.
TEST(LiveBindings, MarkingLiveReplacesTheRowsByTheBindingOrRefusesUnchanged) {
    const std::string long_binding(129, 'r');
    struct Case {
        const char* name;
        const char* canvas;
        std::string binding;
        // "pending" for the canvas's pending mutation id, "" for null.
        std::string expected;
        Json workspace;  // null: the saved one with kCanvas renamed
        Json answer;     // null for success
    } cases[] = {
        {"the pending mutation named", kCanvas, "on:2:rev-9", "pending", nullptr, nullptr},
        {"a null mutation while one is pending", kCanvas, "rev-9", "", nullptr,
         error_of(OutboxError::ResponseMismatch)},
        {"another mutation id", kCanvas, "rev-9", kStranger, nullptr, error_of(OutboxError::ResponseMismatch)},
        {"a canvas without rows, null", kStranger, "off:0:rev-9", "",
         workspace_of(Json::array({project(kCanvas), project(kOther), project(kStranger)})), nullptr},
        {"a canvas without rows, a mutation id", kStranger, "rev-9", kCanvas,
         workspace_of(Json::array({project(kCanvas), project(kOther), project(kStranger)})),
         error_of(OutboxError::ResponseMismatch)},
        {"a binding of 129 characters", kCanvas, long_binding, "pending", nullptr,
         error_of(OutboxError::InvalidRevision)},
        {"a binding with a blank", kCanvas, "on:1:rev 9", "pending", nullptr, error_of(OutboxError::InvalidRevision)},
        {"an upper-case canvas id", "A1111111-1111-4111-8111-111111111111", "rev-9", "", nullptr,
         error_of(OutboxError::InvalidIdentifier)},
        {"a workspace without the canvas", kCanvas, "rev-9", "pending", workspace_of(Json::array({project(kOther)})),
         error_of(OutboxError::InvalidDescription)},
        {"an invalid workspace", kCanvas, "rev-9", "pending", Json{{"projects", "none"}},
         error_of(OutboxError::InvalidDescription)},
        // The stored copy would no longer match kOther's row.
        {"another linked canvas changed", kCanvas, "rev-9", "pending",
         workspace_of(Json::array({project(kCanvas), project(kOther, "Elsewhere")})),
         error_of(OutboxError::StoredDataInvalid)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CloudStoreFixture f;
        const std::string pending = two_pending_canvases(f);
        const Json other_row = f.get(kOther);
        const std::string before = observed(f);
        const Json workspace = c.workspace.is_null()
                                   ? workspace_of(Json::array({project(kCanvas, "Live now"), project(kOther)}))
                                   : c.workspace;
        // An empty expected text leaves the optional unset, which says the caller saw no pending
        // mutation. That is refused for kCanvas, which has one, and accepted for kStranger, which
        // has none.
        std::optional<std::string> expected;
        if (c.expected == "pending") expected = pending;
        else if (!c.expected.empty()) expected = c.expected;

        const Json answer = f.mark_live(workspace, c.canvas, c.binding, expected);
        EXPECT_EQ(answer, c.answer);
        f.restart();
        // A null answer in the table means success, so only the refusals take this branch.
        if (!c.answer.is_null()) {
            EXPECT_EQ(observed(f), before);
            continue;
        }
        // The whole object is compared, so this also shows that kOther, still an ordinary pending
        // canvas, got no binding.
        EXPECT_EQ(f.live_bindings(), Json({{c.canvas, c.binding}}));
        EXPECT_EQ(f.get(c.canvas), nullptr);
        EXPECT_EQ(f.get(kOther), other_row);
        // Compared as parsed values, so the spacing of the stored text does not matter.
        EXPECT_EQ(*parse_json(f.stored_workspace()), workspace);
        // The stored workspace must still load with one of its canvases bound live and having no
        // row.
        EXPECT_TRUE(!f.load().contains("error"));
    }
}

TEST(LiveBindings, MarkingAgainReplacesTheBindingAndTheListIsSortedByCanvas) {
    CloudStoreFixture f;
    // kOther comes first in the workspace and is marked first, so a list in either of those orders
    // would differ from the sorted one expected below.
    const Json workspace = workspace_of(Json::array({project(kOther), project(kCanvas)}));
    ASSERT_EQ(f.save(workspace), nullptr);
    EXPECT_EQ(f.live_bindings(), Json::object());
    // No canvas was enabled here, so nothing is pending and a null expected mutation is the right
    // one for each call.
    ASSERT_EQ(f.mark_live(workspace, kOther, "rev-b", std::nullopt), nullptr);
    ASSERT_EQ(f.mark_live(workspace, kCanvas, "rev-a", std::nullopt), nullptr);
    ASSERT_EQ(f.mark_live(workspace, kOther, "off:3:rev-b", std::nullopt), nullptr);
    // The raw payload is compared because a parsed object would hide the order of the keys. The
    // a1111111 canvas must come before the b2222222 one, which carries its second binding and not
    // "rev-b".
    const BridgeReply reply = f.call("cloud_live_bindings");
    EXPECT_EQ(reply.payload, std::string(R"({")") + kCanvas + R"(":"rev-a",")" + kOther + R"(":"off:3:rev-b"})");
}

TEST(LiveBindings, AStoppedOutboxIsReadButNotMarkedAndAnotherAccountIsRefused) {
    CloudStoreFixture f;
    const Json workspace = workspace_of(Json::array({project(kCanvas)}));
    ASSERT_EQ(f.save(workspace), nullptr);
    ASSERT_EQ(f.mark_live(workspace, kCanvas, "rev-1", std::nullopt), nullptr);
    // The state is set in the table directly. Reading must go on in this state while marking is
    // refused, and the refused "rev-2" must not replace "rev-1".
    f.sql("UPDATE outbox_owner SET state = 'stopped'");
    EXPECT_EQ(f.live_bindings(), Json({{kCanvas, "rev-1"}}));
    EXPECT_EQ(f.mark_live(workspace, kCanvas, "rev-2", std::nullopt), error_of(OutboxError::Stopped));
    EXPECT_EQ(f.live_bindings(), Json({{kCanvas, "rev-1"}}));

    // The state goes back to active along with the changed account, so the refusals below can only
    // come from the owner check and not from the stop.
    f.sql("UPDATE outbox_owner SET state = 'active', account_id = 'account_1b6f2a4c-1d3e-4f5a-8b7c-9d0e1f2a3b4c'");
    EXPECT_EQ(f.live_bindings(), error_of(OutboxError::OwnerMismatch));
    EXPECT_EQ(f.mark_live(workspace, kCanvas, "rev-2", std::nullopt), error_of(OutboxError::OwnerMismatch));
}

TEST(LiveBindings, TheSessionGateComesFirst) {
    CloudStoreFixture f;
    const Json workspace = workspace_of(Json::array({project(kCanvas)}));
    ASSERT_EQ(f.save(workspace), nullptr);
    // Second 1 lies far before the fixture's clock, so the gate's comparison with expires_at fails
    // for the read and the write alike.
    f.state.session->expires_at = 1;  // long gone
    f.restart();
    EXPECT_EQ(f.live_bindings(), Json({{"error", "cloud_session_required"}}));
    EXPECT_EQ(f.mark_live(workspace, kCanvas, "rev-1", std::nullopt), Json({{"error", "cloud_session_required"}}));
    f.state = testing::cloud_session();
    f.restart();
    // The session is valid again here, so the error comes from the generation 7 named in the call.
    const BridgeReply stale = f.run->dispatch.call(testing::json_call("cloud_live_bindings", testing::generation_body(7, "")));
    EXPECT_EQ(stale.kind, BridgeReply::Kind::Error);
    // An empty list, not an error: the session works again, and the mark-live refused above left
    // no binding behind.
    EXPECT_EQ(f.live_bindings(), Json::object());
}

}  // namespace live_binding_cases
}  // namespace pw
