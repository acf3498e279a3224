/*
 * These tests drive adopting and conflict resolution through the store fixture, comparing whole
 * JSON replies and then reading back the stored workspace and canvas rows. Successful cases check
 * the order of projects, the active project, versions and revisions. Refusal cases run several bad
 * calls against one store and finally check that nothing moved. The conflict tests share a fixture
 * that saves, enrolls and blocks a canvas in that order, since blocking needs the mutation id that
 * enrolling returns.
 */
#include "cloud/outbox/adopt.h"

#include <gtest/gtest.h>

#include <string>

#include "cloud/outbox/outbox_json.h"
#include "cloud/outbox/testing/cloud_store_fixture.h"
#include "cloud/outbox/testing/sample_description.h"
#include "storage/timestamps.h"

namespace pw {
namespace {

using testing::CloudStoreFixture;
using testing::outbox_text;

constexpr const char* kCanvas = "a1111111-1111-4111-8111-111111111111";
constexpr const char* kOther = "b2222222-2222-4222-8222-222222222222";

Json error_of(OutboxError code) { return Json{{"error", outbox_text(code)}}; }

// Tests compare stored projects with a fresh call to this helper, so equal arguments have to give
// equal values.
Json project(const std::string& id, const std::string& name = "Server board") {
    Json p = testing::sample_description(id);
    p["name"] = name;
    return p;
}

Json stored(const CloudStoreFixture& f) { return *parse_json(f.stored_workspace()); }

TEST(AdoptRemoteCanvas, IntoAnAccountWithoutCloudCopy) {
    // Both rounds adopt the same canvas, but the second adds an item with a path shape, which
    // lifts the expected schemaVersion from 3 to 4.
    for (const bool path : {false, true}) {
        CloudStoreFixture f;
        Json server = project(kCanvas);
        if (path) {
            Json pen = testing::sample_item("pen");
            pen["shape"] = "path";
            pen["points"] = Json::array({0, 0, 1, 1});
            server["items"].push_back(pen);
        }
        const Json load = f.adopt(kCanvas, server, "rev-1");
        const Json expected = {
            {"schemaVersion", path ? 4 : 3}, {"activeProjectId", kCanvas}, {"projects", Json::array({server})}};
        EXPECT_EQ(load["workspace"], expected) << path;
        EXPECT_EQ(load["assetsDir"], (f.account_folder() / "assets").string());
        const Json row = f.get(kCanvas);
        // A first adoption counts as version 1 and as acknowledged at once, so no pending change
        // goes with it.
        EXPECT_EQ(row["localVersion"], 1);
        EXPECT_EQ(row["acknowledgedVersion"], 1);
        EXPECT_EQ(row["baseRevision"], "rev-1");
        EXPECT_EQ(row["pending"], nullptr);
    }
}

TEST(AdoptRemoteCanvas, VersionsRiseOnlyWithNewContent) {
    CloudStoreFixture f;
    Json local = project(kOther, "Mine");
    // The workspace starts at schemaVersion 2 with an unlinked project, so the later checks also
    // show the version being lifted and that project being left alone.
    ASSERT_EQ(f.save(Json{{"schemaVersion", 2}, {"activeProjectId", kOther}, {"projects", Json::array({local})}}),
              nullptr);
    ASSERT_EQ(f.adopt(kCanvas, project(kCanvas), "rev-1")["workspace"]["activeProjectId"], kCanvas);
    f.restart();
    // Same content under a new revision: the base revision moves to rev-2 while the local version
    // stays 1.
    ASSERT_TRUE(f.adopt(kCanvas, project(kCanvas), "rev-2").contains("workspace"));
    EXPECT_EQ(f.get(kCanvas)["localVersion"], 1);
    EXPECT_EQ(f.get(kCanvas)["baseRevision"], "rev-2");
    // The new name changes the content fingerprint, so both versions go from 1 to 2 together.
    const Json load = f.adopt(kCanvas, project(kCanvas, "Renamed on server"), "rev-3");
    const Json row = f.get(kCanvas);
    EXPECT_EQ(row["localVersion"], 2);
    EXPECT_EQ(row["acknowledgedVersion"], 2);
    // Replaced in place, after the local project, which stays.
    EXPECT_EQ(load["workspace"]["projects"], Json::array({local, project(kCanvas, "Renamed on server")}));
    EXPECT_EQ(stored(f)["schemaVersion"], 3);
}

TEST(AdoptRemoteCanvas, RefusalsWriteNothing) {
    CloudStoreFixture f;
    Json local = project(kOther, "Mine");
    ASSERT_EQ(f.save(Json{{"schemaVersion", 2}, {"activeProjectId", kOther}, {"projects", Json::array({local})}}),
              nullptr);
    // A local canvas with that id that was never linked.
    EXPECT_EQ(f.adopt(kOther, project(kOther), "rev-1"), error_of(OutboxError::ResolutionRequired));
    // A canvas with something pending or blocked.
    const Json enrolled = f.enable(kOther);
    // Enrolling left a pending mutation, so this refusal comes from the row's state and no longer
    // from the missing link.
    EXPECT_EQ(f.adopt(kOther, project(kOther), "rev-1"), error_of(OutboxError::ResolutionRequired));
    ASSERT_EQ(f.block(kOther, enrolled["pending"]["mutationId"], "error")["blocked"], "error");
    EXPECT_EQ(f.adopt(kOther, project(kOther), "rev-1"), error_of(OutboxError::ResolutionRequired));
    // A pairing that belongs elsewhere: the canvas row names another project.
    EXPECT_EQ(f.adopt(kOther, project(kCanvas), "rev-1"), error_of(OutboxError::LinkedElsewhere));
    // Argument rules before any transaction.
    EXPECT_EQ(f.adopt("nope", project(kCanvas), "rev-1"), error_of(OutboxError::InvalidIdentifier));
    // A space is enough to make a revision invalid. The project here is valid, so the error can
    // only come from the revision.
    EXPECT_EQ(f.adopt(kCanvas, project(kCanvas), "rev 1"), error_of(OutboxError::InvalidRevision));
    // An object with nothing but an id fails validation of the description before any row is read.
    EXPECT_EQ(f.adopt(kCanvas, Json{{"id", kCanvas}}, "rev-1"), error_of(OutboxError::InvalidDescription));

    // The enrolled project is still the only one, and none of the refused calls left a row for
    // kCanvas.
    EXPECT_EQ(stored(f)["projects"], Json::array({local}));
    EXPECT_EQ(f.get(kCanvas), nullptr);
}

// A canvas enrolled, edited to `local_name` and blocked by a conflict.
struct Conflicted : CloudStoreFixture {
    Json local;
    Json before;
    // The checks in here are EXPECT and not ASSERT, because a fatal assertion returns from its
    // function and cannot be used in a constructor.
    explicit Conflicted(const std::string& local_name = "Local edit") {
        local = project(kCanvas, local_name);
        // The image lands at index 1, which relies on the sample description bringing exactly one
        // item.
        local["items"].push_back(testing::sample_item("b", "image"));
        local["items"][1]["assetId"] = "0123456789abcdef0123456789abcdef.png";
        // kOther stands after the conflicted canvas, so replacing in place and appending at the
        // end give different orders.
        Json doc = {{"schemaVersion", 2}, {"activeProjectId", kCanvas}, {"projects", Json::array({local, project(kOther)})}};
        EXPECT_EQ(save(doc), nullptr);
        before = enable(kCanvas);
        EXPECT_EQ(block(kCanvas, before["pending"]["mutationId"], "conflict")["blocked"], "conflict");
    }
};

TEST(ResolveCanvasConflict, ServerVersionInPlaceAndTheLocalCopyLast) {
    Conflicted f;
    ASSERT_TRUE(f.local["items"][1].contains("assetId")) << "fixture must carry a media reference";
    f.restart();
    const Json server = project(kCanvas, "Server edit");
    const Json load = f.resolve(kCanvas, server, "rev-9");
    ASSERT_TRUE(load.contains("workspace")) << load;
    const Json& projects = load["workspace"]["projects"];
    // Three projects: the server's version at its old position, the untouched neighbour, and the
    // local copy appended last.
    ASSERT_EQ(projects.size(), 3u);
    EXPECT_EQ(projects[0], server);
    EXPECT_EQ(projects[1], project(kOther));
    const Json& copy = projects[2];
    // The user goes on working in the copy, so it becomes the active project.
    EXPECT_EQ(load["workspace"]["activeProjectId"], copy["id"]);
    EXPECT_EQ(copy["name"], "Local edit (local copy)");
    // Items are carried over whole, including the assetId, so the copy refers to the same media
    // file as before.
    EXPECT_EQ(copy["items"], f.local["items"]);
    EXPECT_EQ(copy["viewport"], f.local["viewport"]);
    // The comparison holds because the fixture's clock gives the same time here as during the
    // call.
    const std::string now = now_timestamp(*f.run->cloud.clock);
    EXPECT_EQ(copy["createdAt"], now);
    EXPECT_EQ(copy["updatedAt"], now);
    EXPECT_NE(copy["id"], kCanvas);

    f.restart();
    const Json canvas = f.get(kCanvas);
    // Enrolling gave version 1 and resolving raises it once, with the acknowledged version
    // following to 2.
    EXPECT_EQ(canvas["localVersion"], 2);
    EXPECT_EQ(canvas["acknowledgedVersion"], 2);
    EXPECT_EQ(canvas["baseRevision"], "rev-9");
    EXPECT_EQ(canvas["pending"], nullptr);
    EXPECT_EQ(canvas["blocked"], nullptr);
    EXPECT_EQ(canvas["latest"]["project"], server);
    const Json copy_row = f.get(copy["id"]);
    EXPECT_EQ(copy_row["localVersion"], 1);
    // Version 1 with 0 acknowledged and no base revision marks a canvas the server has not
    // confirmed yet.
    EXPECT_EQ(copy_row["acknowledgedVersion"], 0);
    EXPECT_EQ(copy_row["pending"]["baseRevision"], nullptr);
    // The waiting change holds the same project as the workspace, new id, name and timestamps
    // included.
    EXPECT_EQ(copy_row["pending"]["snapshot"]["project"], copy);
}

// A local version that holds nothing of the user's gives way without a copy: the
// server's version takes its place and no pending change is left to send.
TEST(ResolveCanvasConflict, DroppingTheLocalVersionLeavesNoCopyAndNothingPending) {
    Conflicted f;
    f.restart();
    const Json server = project(kCanvas, "Server edit");
    // The extra argument is raw JSON text with a leading comma, so it continues the members before
    // it.
    const Json load = f.resolve(kCanvas, server, "rev-9", R"(,"keepLocal":false)");
    ASSERT_TRUE(load.contains("workspace")) << load;
    const Json& projects = load["workspace"]["projects"];
    ASSERT_EQ(projects.size(), 2u);
    EXPECT_EQ(projects[0], server);
    EXPECT_EQ(projects[1], project(kOther));
    EXPECT_EQ(load["workspace"]["activeProjectId"], kCanvas);

    f.restart();
    const Json canvas = f.get(kCanvas);
    EXPECT_EQ(canvas["baseRevision"], "rev-9");
    EXPECT_EQ(canvas["pending"], nullptr);
    EXPECT_EQ(canvas["blocked"], nullptr);
    EXPECT_EQ(canvas["latest"]["project"], server);
    // Only kCanvas was ever enrolled, so a leftover copy would show up as a second row.
    const Json rows = f.answer("cloud_outbox_list", "");
    ASSERT_TRUE(rows.is_array()) << rows;
    EXPECT_EQ(rows.size(), 1u) << rows;
}

TEST(ResolveCanvasConflict, LocalCopyNamesAreCutAtACharacterBoundary) {
    // 200 characters of 3 bytes make 600 bytes. The limit of 587 falls inside the 196th character,
    // so 195 remain, which is 585 bytes, and the suffix brings the name to 598.
    std::string chinese;
    for (int i = 0; i < 200; ++i) chinese += "画";
    struct Case {
        std::string name;
        std::string expected;
    } cases[] = {
        // Names are at most 600 bytes, so a longer one never reaches a row.
        {std::string(600, 'n'), std::string(587, 'n') + " (local copy)"},
        {std::string(587, 'n'), std::string(587, 'n') + " (local copy)"},
        {chinese, chinese.substr(0, 585) + " (local copy)"},
    };
    for (const Case& c : cases) {
        // Each name needs its own store, because a resolved conflict cannot be resolved again.
        Conflicted f(c.name);
        const Json load = f.resolve(kCanvas, project(kCanvas), "rev-2");
        ASSERT_TRUE(load.contains("workspace")) << load;
        const std::string name = load["workspace"]["projects"].back()["name"];
        EXPECT_EQ(name, c.expected);
        EXPECT_LE(name.size(), 600u);
    }
}

TEST(ResolveCanvasConflict, RefusalsWriteNothing) {
    Conflicted f;
    const std::string stored_text = f.stored_workspace();
    const Json row = f.get(kCanvas);
    EXPECT_EQ(f.resolve(kCanvas, project(kOther), "rev-2"), error_of(OutboxError::LinkedElsewhere));
    // kOther is in the workspace but was never enrolled, so it has no row to resolve.
    EXPECT_EQ(f.resolve(kOther, project(kOther), "rev-2"), error_of(OutboxError::NotLinked));
    EXPECT_EQ(f.resolve(kCanvas, project(kCanvas), ""), error_of(OutboxError::InvalidRevision));
    // The pending change stays in place, so only the different blocked reason can cause the
    // refusal.
    f.sql("UPDATE cloud_canvases SET blocked_json = '\"remote_deleted\"'");
    EXPECT_EQ(f.resolve(kCanvas, project(kCanvas), "rev-2"), error_of(OutboxError::OtherRecoveryRequired));
    // Now the change is pending but not blocked, which is not a conflict either.
    f.sql("UPDATE cloud_canvases SET blocked_json = NULL");
    EXPECT_EQ(f.resolve(kCanvas, project(kCanvas), "rev-2"), error_of(OutboxError::OtherRecoveryRequired));
    EXPECT_EQ(f.stored_workspace(), stored_text);
    // The block is put back so the whole row can be compared with the one read at the start.
    f.sql("UPDATE cloud_canvases SET blocked_json = '\"conflict\"'");
    EXPECT_EQ(f.get(kCanvas), row);
}

TEST(ResolveCanvasConflict, BothNeedTheCloudWorkspace) {
    // With the session in local mode both calls give the same error, although their arguments are
    // well formed.
    CloudStoreFixture f(testing::cloud_session(WorkspaceMode::Local));
    const Json required = {{"error", "cloud_workspace_required"}};
    EXPECT_EQ(f.adopt(kCanvas, project(kCanvas), "rev-1"), required);
    EXPECT_EQ(f.resolve(kCanvas, project(kCanvas), "rev-1"), required);
}

TEST(Utf8Prefix, NeverEndsInsideACharacter) {
    EXPECT_EQ(utf8_prefix("abc", 5), "abc");
    EXPECT_EQ(utf8_prefix("ab画", 4), "ab");
    EXPECT_EQ(utf8_prefix("ab画", 5), "ab画");
    // A limit of 0 stops before looking back past the start and gives an empty prefix.
    EXPECT_EQ(utf8_prefix("画", 0), "");
    EXPECT_EQ(utf8_prefix(std::string(700, 'n'), 587), std::string(587, 'n'));
}

}  // namespace
}  // namespace pw
