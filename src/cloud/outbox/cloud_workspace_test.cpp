/*
 * Tests the stored workspace copy together with the canvas rows linked to it: what a save changes
 * in each, what it refuses, and how damage to either is reported. Most tests drive the commands
 * through the fixture and compare whole JSON answers. Two keep a single outbox handle open across
 * several saves, to check that it notices writes made in between. Damage is planted with direct
 * SQL, since the commands would refuse to write it.
 */
#include "cloud/outbox/cloud_workspace.h"

#include <gtest/gtest.h>

#include <string>

#include "cloud/outbox/outbox_json.h"
#include "cloud/outbox/outbox_transitions.h"
#include "cloud/outbox/testing/cloud_store_fixture.h"
#include "cloud/outbox/testing/sample_description.h"

namespace pw {
namespace {

using testing::CloudStoreFixture;
using testing::outbox_text;

constexpr const char* kBoardA = "a1111111-1111-4111-8111-111111111111";
constexpr const char* kBoardB = "b2222222-2222-4222-8222-222222222222";

Json board(const std::string& id, const std::string& name = "Board") {
    Json project = testing::sample_description(id);
    project["name"] = name;
    // A float that looks like an integer must come back as a float.
    project["viewport"]["zoom"] = 1.0;
    return project;
}

// Needs at least one project, because the first one supplies activeProjectId.
Json workspace_of(std::initializer_list<Json> projects, int schema = 2) {
    Json workspace = {{"schemaVersion", schema}, {"projects", Json::array()}};
    for (const Json& project : projects) workspace["projects"].push_back(project);
    workspace["activeProjectId"] = workspace["projects"][0]["id"];
    return workspace;
}

// An item with a path shape needs schema version 4, which the schema test relies on. Its points
// mix integers with a float.
Json path_item() {
    Json item = testing::sample_item("pen");
    item["shape"] = "path";
    item["points"] = Json::array({0, 0, 0.5, 1});
    return item;
}

// Builds the complete error answer, so a comparison also fails if the answer holds anything extra.
Json error_of(OutboxError code) { return Json{{"error", outbox_text(code)}}; }

TEST(CloudWorkspaceStore, EmptyAccountLoadsNullWithItsAssetsFolder) {
    CloudStoreFixture f;
    const Json load = f.load();
    EXPECT_EQ(load["workspace"], nullptr);
    EXPECT_EQ(load["assetsDir"], (f.dir.path() / "cloud-v1" / "production" / testing::kTestAccount / "assets").string());
    EXPECT_EQ(load["recovered"], false);
    EXPECT_EQ(load["backupAvailable"], false);
    // The load names the assets folder but must not create it.
    EXPECT_FALSE(std::filesystem::exists(f.account_folder() / "assets"));
}

TEST(CloudWorkspaceStore, SavesMoveLinkedCanvasesThroughRestarts) {
    CloudStoreFixture f;
    Json doc = workspace_of({board(kBoardA), board(kBoardB)});
    ASSERT_EQ(f.save(doc), nullptr);
    // A plain save enrols nothing.
    EXPECT_EQ(f.get(kBoardA), nullptr);
    const Json enrolled = f.enable(kBoardA);
    // The first version is 1 with 0 acknowledged, so it is still waiting to be sent. There is no
    // base revision until something has been acknowledged.
    ASSERT_EQ(enrolled["localVersion"], 1) << enrolled;
    EXPECT_EQ(enrolled["acknowledgedVersion"], 0);
    EXPECT_EQ(enrolled["baseRevision"], nullptr);
    const Json mutation = enrolled["pending"]["mutationId"];

    f.restart();
    EXPECT_EQ(f.load()["workspace"], doc);
    // The stored copy keeps floats and integers apart, as the rows do.
    const Json stored = *parse_json(f.stored_workspace());
    // json_equal is used because the JSON library's own == treats 1 and 1.0 as equal, which would
    // hide a changed number type.
    EXPECT_TRUE(json_equal(stored, doc)) << stored;
    EXPECT_TRUE(stored["projects"][0]["viewport"]["zoom"].is_number_float());
    EXPECT_TRUE(stored["projects"][0]["items"][0]["x"].is_number_integer());

    // Unchanged, then only the viewport and time: no new version or mutation.
    ASSERT_EQ(f.save(doc), nullptr);
    // Comparing the whole row also shows that the save issued no new mutation id.
    EXPECT_EQ(f.get(kBoardA), enrolled);
    doc["projects"][0]["viewport"]["x"] = 40.5;
    doc["projects"][0]["updatedAt"] = "2026-03-04T05:06:07.890Z";
    ASSERT_EQ(f.save(doc), nullptr);
    Json moved = f.get(kBoardA);
    EXPECT_EQ(moved["localVersion"], 1);
    EXPECT_EQ(moved["pending"]["mutationId"], mutation);
    // Although the version stays at 1, the row's latest snapshot must take the new viewport and
    // time; otherwise it would no longer match the stored copy.
    EXPECT_TRUE(json_equal(moved["latest"]["project"], doc["projects"][0]));

    // Content changed while a mutation is queued: the version rises, the
    // queued mutation keeps its older snapshot.
    doc["projects"][0]["items"][0]["x"] = 11;
    ASSERT_EQ(f.save(doc), nullptr);
    f.restart();
    const Json changed = f.get(kBoardA);
    // The item's x went from 10 to 11. The row is now at version 2, while the queued mutation
    // still carries version 1 with x at 10.
    EXPECT_EQ(changed["localVersion"], 2);
    EXPECT_EQ(changed["pending"]["mutationId"], mutation);
    EXPECT_EQ(changed["pending"]["localVersion"], 1);
    EXPECT_EQ(changed["pending"]["snapshot"]["project"]["items"][0]["x"], 10);
    EXPECT_TRUE(json_equal(*parse_json(f.stored_workspace()), doc));

    // A linked project removed from the document leaves its row alone.
    ASSERT_EQ(f.save(workspace_of({board(kBoardB)})), nullptr);
    // The row survives in full, including its queued mutation, although the workspace now lists
    // only the other board.
    EXPECT_EQ(f.get(kBoardA), changed);
    EXPECT_EQ(f.load()["workspace"]["projects"].size(), 1u);
}

// Each case with a project list puts a valid change to the linked board first. If a save wrote
// projects as it went, that change would show up in the stored copy or in the row.
TEST(CloudWorkspaceStore, RefusedSavesWriteNothing) {
    CloudStoreFixture f;
    const Json doc = workspace_of({board(kBoardA)});
    ASSERT_EQ(f.save(doc), nullptr);
    ASSERT_EQ(f.enable(kBoardA)["localVersion"], 1);
    const std::string stored = f.stored_workspace();
    const Json row = f.get(kBoardA);

    // This board was never enabled, so the case shows that projects without a row are validated
    // too.
    Json unlinked_invalid = board(kBoardB);
    unlinked_invalid["items"][0]["width"] = "wide";
    // Differs from kBoardB only in its capital B.
    Json bad_id = board("B2222222-2222-4222-8222-222222222222");
    Json changed = board(kBoardA, "Renamed");
    struct Case {
        const char* name;
        Json workspace;
        Json answer;
    } cases[] = {
        {"invalid unlinked project", workspace_of({changed, unlinked_invalid}),
         error_of(OutboxError::InvalidDescription)},
        {"project id not a lower-case uuid", workspace_of({changed, bad_id}), error_of(OutboxError::InvalidIdentifier)},
        {"not a workspace", Json{{"projects", 1}}, error_of(OutboxError::InvalidDescription)},
        {"schemaVersion above 4", workspace_of({changed}, 5), error_of(OutboxError::InvalidDescription)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(f.save(c.workspace), c.answer) << c.name;
        EXPECT_EQ(f.stored_workspace(), stored) << c.name;
        EXPECT_EQ(f.get(kBoardA), row) << c.name;
    }
}

// Version 2 with a path item is stored as 4. A later save that declares 4 keeps it, even though
// its plain board needs less.
TEST(CloudWorkspaceStore, SchemaVersionIsRaisedToTheContentAndNeverLowered) {
    CloudStoreFixture f;
    Json with_path = board(kBoardA);
    with_path["items"].push_back(path_item());
    ASSERT_EQ(f.save(workspace_of({with_path}, 2)), nullptr);
    EXPECT_EQ(parse_json(f.stored_workspace())->at("schemaVersion"), 4);
    // This save also removes the path item, so the SQL below has to put one back while it lowers
    // the version to 2.
    ASSERT_EQ(f.save(workspace_of({board(kBoardA)}, 4)), nullptr);
    EXPECT_EQ(parse_json(f.stored_workspace())->at("schemaVersion"), 4);

    // A stored copy below what its content needs is a stored fault.
    f.sql(R"(UPDATE cloud_workspace SET workspace_json = json_set(workspace_json, '$.schemaVersion', 2,
             '$.projects[0].items[1]', json(')" + write_outbox_json(path_item()) + "'))");
    // A save would have raised the version, but a load reports the mismatch instead of repairing
    // it.
    EXPECT_EQ(f.load(), error_of(OutboxError::StoredDataInvalid));
}

// Covers a linked project that no longer matches its row, in value or only in number type, a copy
// that does not parse, and a second row claiming the same local project. The last has its own
// error code.
TEST(CloudWorkspaceStore, BrokenStoredDataFailsEveryReadAndSave) {
    struct Case {
        const char* name;
        std::string sql;
        OutboxError code;
    } cases[] = {
        {"linked project differs from its row",
         R"(UPDATE cloud_workspace SET workspace_json = json_set(workspace_json, '$.projects[0].name', 'Other'))",
         OutboxError::StoredDataInvalid},
        {"float turned integer",
         R"(UPDATE cloud_workspace SET workspace_json = replace(workspace_json, '"zoom":1.0', '"zoom":1'))",
         OutboxError::StoredDataInvalid},
        {"copy not JSON", "UPDATE cloud_workspace SET workspace_json = '{'", OutboxError::StoredDataInvalid},
        {"two rows name one project",
         std::string("INSERT INTO cloud_canvases SELECT 'c3333333-3333-4333-8333-333333333333', account_id, "
                     "local_project_id, local_version, acknowledged_version, base_revision, latest_json, NULL, NULL "
                     "FROM cloud_canvases"),
         OutboxError::LinkedElsewhere},
    };
    // A new fixture for each case keeps one case's damage out of the next.
    for (const Case& c : cases) {
        CloudStoreFixture f;
        const Json doc = workspace_of({board(kBoardA)});
        ASSERT_EQ(f.save(doc), nullptr);
        ASSERT_EQ(f.enable(kBoardA)["localVersion"], 1);
        f.sql(c.sql);
        f.restart();
        EXPECT_EQ(f.load(), error_of(c.code)) << c.name;
        EXPECT_EQ(f.save(doc), error_of(c.code)) << c.name;
        // Enabling a board that is already enabled still fails, so existing damage is found on
        // this path as well.
        EXPECT_EQ(f.enable(kBoardA), error_of(c.code)) << c.name;
    }
}

// One handle saving again and again goes on from what it committed last,
// but only while nobody, itself included, has written the file since.
TEST(CloudWorkspaceStore, RepeatedSavesOnOneHandleSeeEveryWriteBetweenThem) {
    // Which connection writes matters: a check that only notices other connections would miss a
    // change made through the handle's own database.
    enum class Writer { OtherConnection, SameConnection };
    struct Case {
        const char* name;
        Writer writer;
        const char* sql;
        OutboxError code;
    } cases[] = {
        {"linked project differs, other connection", Writer::OtherConnection,
         R"(UPDATE cloud_workspace SET workspace_json = json_set(workspace_json, '$.projects[0].name', 'Other'))",
         OutboxError::StoredDataInvalid},
        {"linked project differs, same connection", Writer::SameConnection,
         R"(UPDATE cloud_workspace SET workspace_json = json_set(workspace_json, '$.projects[0].name', 'Other'))",
         OutboxError::StoredDataInvalid},
        {"row snapshot broken, other connection", Writer::OtherConnection,
         R"(UPDATE cloud_canvases SET latest_json = json_set(latest_json, '$.serializedBytes', 1))",
         OutboxError::StoredDataInvalid},
        {"two rows name one project, same connection", Writer::SameConnection,
         "INSERT INTO cloud_canvases SELECT 'c3333333-3333-4333-8333-333333333333', account_id, "
         "local_project_id, local_version, acknowledged_version, base_revision, latest_json, NULL, NULL "
         "FROM cloud_canvases",
         OutboxError::LinkedElsewhere},
    };
    for (const Case& c : cases) {
        CloudStoreFixture f;
        Json doc = workspace_of({board(kBoardA), board(kBoardB)});
        ASSERT_EQ(f.save(doc), nullptr);
        // This handle is separate from the fixture's commands and stays open, so anything it
        // remembers from one save is there for the next.
        const OutboxHandle outbox = open_outbox_database(f.dir.path(), testing::kTestAccount).value();
        ASSERT_TRUE(enable_canvas(outbox, kBoardA, system_random()));
        // Gives the handle a committed state to go on from before the damage is done.
        ASSERT_TRUE(save_cloud_workspace(outbox, doc, std::nullopt, system_random()));
        if (c.writer == Writer::SameConnection) {
            ASSERT_TRUE(sqlite_exec(outbox.db(), c.sql)) << c.name;
        } else {
            f.sql(c.sql);
        }
        // A real edit, so the next save has something to write and must still stop at the damage.
        doc["projects"][0]["name"] = "Changed";
        const auto saved = save_cloud_workspace(outbox, doc, std::nullopt, system_random());
        ASSERT_FALSE(saved) << c.name;
        EXPECT_EQ(saved.error(), c.code) << c.name;
    }
}

// An acknowledgement written by another connection between two saves of
// one handle: the second save goes on from the acknowledged row, not from
// the row as the handle last wrote it.
TEST(CloudWorkspaceStore, RepeatedSavesOnOneHandleKeepAnotherConnectionsAcknowledgement) {
    CloudStoreFixture f;
    Json doc = workspace_of({board(kBoardA)});
    ASSERT_EQ(f.save(doc), nullptr);
    const OutboxHandle outbox = open_outbox_database(f.dir.path(), testing::kTestAccount).value();
    // The mutation id is kept so that the fixture can acknowledge it, and so that the last check
    // can tell it from the new one.
    const CanvasState enabled = enable_canvas(outbox, kBoardA, system_random()).value();
    ASSERT_TRUE(save_cloud_workspace(outbox, doc, std::nullopt, system_random()));
    const Json acked = f.ack(kBoardA, enabled.pending->mutation_id, "rev-1");
    ASSERT_EQ(acked["acknowledgedVersion"], 1) << acked;
    doc["projects"][0]["name"] = "Changed";
    ASSERT_TRUE(save_cloud_workspace(outbox, doc, std::nullopt, system_random()));
    const Json row = f.get(kBoardA);
    // Version 1 is acknowledged as rev-1, and the edit becomes version 2 in a new mutation based
    // on rev-1. A handle working from its old row would bring back acknowledged version 0 and no
    // base revision.
    EXPECT_EQ(row["acknowledgedVersion"], 1);
    EXPECT_EQ(row["localVersion"], 2);
    EXPECT_EQ(row["baseRevision"], "rev-1");
    EXPECT_EQ(row["pending"]["baseRevision"], "rev-1");
    EXPECT_NE(row["pending"]["mutationId"], enabled.pending->mutation_id);
}

TEST(CloudWorkspaceStore, VersionLimitKeepsTheRow) {
    CloudStoreFixture f;
    Json doc = workspace_of({board(kBoardA)});
    ASSERT_EQ(f.save(doc), nullptr);
    ASSERT_EQ(f.enable(kBoardA)["localVersion"], 1);
    // The queued mutation is deleted and both versions are set to the same number, so the row
    // reads as fully acknowledged at the highest version.
    f.sql("DELETE FROM pending_mutations; UPDATE cloud_canvases SET local_version = 9007199254740991, "
          "acknowledged_version = 9007199254740991");
    const Json row = f.get(kBoardA);
    // Makes sure the edited row is still readable, so that the refusal below comes from the limit
    // and not from damaged data.
    ASSERT_EQ(row["localVersion"], 9007199254740991);
    ASSERT_EQ(f.save(doc), nullptr);  // unchanged content needs no new version
    doc["projects"][0]["name"] = "Changed";
    EXPECT_EQ(f.save(doc), error_of(OutboxError::VersionLimit));
    // The refused save must leave the old content in place, not only the old version.
    EXPECT_EQ(f.get(kBoardA), row);
}

TEST(CloudWorkspaceStore, StoppedOutboxLoadsButRefusesSaves) {
    CloudStoreFixture f;
    const Json doc = workspace_of({board(kBoardA)});
    ASSERT_EQ(f.save(doc), nullptr);
    // Stopping affects writes only: the same workspace still loads, while saving it again is
    // refused.
    f.sql("UPDATE outbox_owner SET state = 'stopped'");
    EXPECT_EQ(f.load()["workspace"], doc);
    EXPECT_EQ(f.save(doc), error_of(OutboxError::Stopped));
}

TEST(CloudWorkspaceStore, LocalModeScopeHasNoCloudSession) {
    CloudStoreFixture f(testing::cloud_session(WorkspaceMode::Local));
    // In local mode the workspace commands go to the local store, and the
    // transitions answer that a cloud session is needed.
    EXPECT_EQ(f.enable(kBoardA), Json({{"error", "cloud_session_required"}}));
}

}  // namespace
}  // namespace pw
