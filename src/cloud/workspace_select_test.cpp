/*
 * Drives the workspace switch through the dispatcher and checks both its answer and what it leaves
 * in the session state, the stored workspaces and the clipboard memory. The tests cover a round
 * trip between local and cloud, failures on the way into cloud mode, a stored copy that stops
 * validating while cloud mode is open, and the exact spelling of the mode. A new fixture starts in
 * local mode at generation 1, so the numbers passed to select and save follow from counting the
 * switches made before.
 */
#include "cloud/workspace_select.h"

#include <gtest/gtest.h>

#include <string>

#include "cloud/outbox/cloud_workspace_commands.h"
#include "cloud/outbox/outbox_commands.h"
#include "cloud/outbox/testing/cloud_store_fixture.h"
#include "cloud/outbox/testing/sample_description.h"
#include "cloud/testing/workspace_commands_fixture.h"
#include "commands/testing/dispatch_fixture.h"
#include "storage/workspace_commands.h"
#include "support/temp_dir.h"

namespace pw {
namespace {

namespace fs = std::filesystem;
using testing::ContextFixture;

// Different ids keep the two documents unequal, so loading the wrong workspace fails the
// comparisons.
constexpr const char* kLocalBoard = "a1111111-1111-4111-8111-111111111111";
constexpr const char* kCloudBoard = "b2222222-2222-4222-8222-222222222222";

Json workspace_with(const std::string& id, const std::string& name) {
    Json project = testing::sample_description(id);
    project["name"] = name;
    return Json{{"schemaVersion", 2}, {"activeProjectId", id}, {"projects", Json::array({project})}};
}

// The data commands with the workspace switch and the cloud transitions.
struct SelectFixture : testing::WorkspaceCommandsFixture {
    // These commands are added to the dispatcher the base fixture has already made.
    SelectFixture() {
        add_cloud_transition_commands(*dispatcher);
        add_workspace_select_command(*dispatcher);
    }
};

TEST(WorkspaceSelect, LocalCloudLocalRaisesTheGenerationByTwo) {
    SelectFixture f;
    const Json local = workspace_with(kLocalBoard, "Local");
    ASSERT_EQ(f.save(local, 1), nullptr);

    // Remembered before the switch, so that finding nothing afterwards proves the switch cleared
    // it.
    f.remember_a_copy();
    const Json into_cloud = f.select("cloud", 1);
    EXPECT_EQ(into_cloud["generation"], 2) << into_cloud;
    EXPECT_EQ(into_cloud["mode"], "cloud");
    EXPECT_EQ(into_cloud["accountId"], testing::kTestAccount);
    // Nothing has been saved in the cloud copy yet, so the answer holds null and not the local
    // document.
    EXPECT_EQ(into_cloud["workspace"], nullptr);
    EXPECT_EQ(into_cloud["assetsDir"], (f.account_folder() / "assets").string());
    EXPECT_TRUE(fs::is_directory(f.account_folder() / "assets"));
    EXPECT_FALSE(f.clipboard_remembers());
    ASSERT_NE(f.state().store, nullptr);
    EXPECT_EQ(*account_media_folder(*f.state().store), f.account_folder() / "assets");

    // A save prepared before the switch is refused; one at the new
    // generation writes the cloud copy.
    EXPECT_EQ(f.save(local, 1), Json({{"error", "cloud_stale_session"}}));
    const Json cloud_doc = workspace_with(kCloudBoard, "Cloud");
    ASSERT_EQ(f.save(cloud_doc, 2), nullptr);
    EXPECT_EQ(f.answer("load_workspace", 2)["workspace"], cloud_doc);

    // Reloading the active mode keeps the generation, still forgets copies.
    f.remember_a_copy();
    const Json reload = f.select("cloud", 2);
    EXPECT_EQ(reload["generation"], 2);
    EXPECT_EQ(reload["workspace"], cloud_doc);
    EXPECT_FALSE(f.clipboard_remembers());

    const Json back = f.select("local", 2);
    EXPECT_EQ(back["generation"], 3);
    EXPECT_EQ(back["mode"], "local");
    // The save at generation 2 went to the cloud copy, so the local document comes back unchanged.
    EXPECT_EQ(back["workspace"], local);
    EXPECT_EQ(back["assetsDir"], (f.dir.path() / "assets").string());
    EXPECT_EQ(f.state().store, nullptr);
    // Generation 1 was local mode as well, yet it is refused: the number has to match, not just
    // the mode.
    EXPECT_EQ(f.save(local, 1), Json({{"error", "cloud_stale_session"}}));
    EXPECT_EQ(f.save(local, 2), Json({{"error", "cloud_stale_session"}}));
}

// Each case breaks one condition in its own fixture, so the state expected afterwards is the
// starting one: local mode, generation 1, no account store.
TEST(WorkspaceSelect, FailuresLeaveModeGenerationAndHandle) {
    struct Case {
        const char* name;
        std::function<void(SelectFixture&)> arrange;
        std::string mode;
        // The generation sent with the call; 7 cannot match the starting 1.
        std::uint64_t generation;
        std::string answer;
    } cases[] = {
        {"stale generation", [](SelectFixture&) {}, "cloud", 7, "cloud_stale_session"},
        {"expired session",
         [](SelectFixture& f) { f.cloud.clock->advance_seconds(7200); }, "cloud", 1, "cloud_session_required"},
        {"broken stored cloud copy",
         [](SelectFixture& f) {
             auto outbox = open_outbox_database(f.dir.path(), testing::kTestAccount);
             ASSERT_TRUE(outbox);
             // A lone brace is not complete JSON, so the load fails after the account store has
             // been opened, and that store must not stay in the session.
             ASSERT_TRUE(sqlite_exec(outbox->db(), "INSERT INTO cloud_workspace VALUES (1, '{')"));
         },
         "cloud", 1, "Stored outbox data failed validation; keep the database for recovery"},
        {"environment folder missing",
         [](SelectFixture& f) { fs::remove_all(f.cloud.context->environment_folder()); }, "cloud", 1,
         "cloud_storage_failed"},
    };
    for (const Case& c : cases) {
        SelectFixture f;
        c.arrange(f);
        f.remember_a_copy();
        EXPECT_EQ(f.select(c.mode, c.generation), Json({{"error", c.answer}})) << c.name;
        const auto after = f.state();
        EXPECT_EQ(after.mode, WorkspaceMode::Local) << c.name;
        EXPECT_EQ(after.generation, 1u) << c.name;
        EXPECT_EQ(after.store, nullptr) << c.name;
        EXPECT_TRUE(f.clipboard_remembers()) << c.name;
    }
}

// The mode is already cloud here, so the failure happens in the reload branch, where the handle in
// use must survive.
TEST(WorkspaceSelect, ABrokenCloudCopyKeepsTheOpenCloudMode) {
    SelectFixture f;
    ASSERT_EQ(f.select("cloud", 1)["generation"], 2);
    const auto before = f.state();
    ASSERT_EQ(f.save(workspace_with(kCloudBoard, "Cloud"), 2), nullptr);
    {
        auto outbox = open_outbox_database(f.dir.path(), testing::kTestAccount);
        ASSERT_TRUE(outbox);
        // An empty array is valid JSON but no workspace object, so this reaches the validation of
        // the content and not just the parser.
        ASSERT_TRUE(sqlite_exec(outbox->db(), "UPDATE cloud_workspace SET workspace_json = '[]'"));
    }
    EXPECT_EQ(f.select("cloud", 2),
              Json({{"error", "Stored outbox data failed validation; keep the database for recovery"}}));
    EXPECT_EQ(f.state().generation, 2u);
    // The same pointer as before shows that the store was neither dropped nor opened again.
    EXPECT_EQ(f.state().store, before.store);
}

// The word is compared with its case, and the refusal comes while the arguments are read, before
// the session is touched.
TEST(WorkspaceSelect, ModeIsReadExactly) {
    SelectFixture f;
    const Json refused = f.select("Cloud", 1);
    ASSERT_TRUE(refused.contains("error"));
    EXPECT_NE(refused["error"].get<std::string>().find("unknown variant `Cloud`"), std::string::npos) << refused;
    EXPECT_EQ(f.state().generation, 1u);
}

}  // namespace
}  // namespace pw
