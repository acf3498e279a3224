// Routing of the workspace commands by the scope's mode. The local work
// itself runs through the scenario scripts under tests/workspace.

#include <gtest/gtest.h>

#include <atomic>

#include "commands/testing/dispatch_fixture.h"
#include "storage/canonical_json.h"
#include "storage/local_store.h"
#include "storage/testing/sample_workspace.h"
#include "storage/workspace_commands.h"
#include "storage/workspace_storage.h"
#include "support/temp_dir.h"

namespace pw {
namespace {

using testing::ContextFixture;
using testing::DispatchFixture;
using testing::error_reply;
using testing::json_call;
using testing::json_reply;
using testing::sample_workspace;
using testing::TempDir;

// Generation 3 is the one the request bodies must name; a body naming 2 is answered as stale.
SessionState cloud_mode() {
    SessionState state;
    state.generation = 3;
    state.mode = WorkspaceMode::Cloud;
    state.session = ContextFixture::session();
    return state;
}

// A dispatcher whose app holds an open local store in a temporary folder. Members are destroyed in
// reverse order, so dir, declared first, outlives the store that has its files there.
struct Fixture {
    TempDir dir;
    DispatchFixture dispatch;
    std::shared_ptr<LocalStore> store;

    explicit Fixture(SessionState state) : dispatch(std::move(state)) {
        store = std::shared_ptr<LocalStore>(open_local_store(dir.path()).value());
        // The app and the test share one store, so a test can look at the database directly after
        // a command has run.
        dispatch.app->store = std::make_shared<PoisonableMutex<StoreSlot>>(StoreSlot(store));
    }

    // Counts in the table itself, because list_backups is refused in cloud mode and could not show
    // whether a snapshot was added.
    std::int64_t snapshot_count() {
        auto statement = Statement::prepare(store->db(), "SELECT count(*) FROM snapshots");
        EXPECT_TRUE(statement && statement->step());
        return statement->column_int(0);
    }
};

// Seeds the local store with one document and sends a different one through the commands in cloud
// mode. A command routed to the wrong side would show up in the local document, the snapshot count
// or the recorded cloud calls.
TEST(WorkspaceCommands, CloudModeKeepsAwayFromTheLocalStore) {
    Fixture f(cloud_mode());
    ASSERT_TRUE(save_local_workspace(*f.store, sample_workspace("local"), SnapshotRule::OncePerMinute));
    ASSERT_TRUE(checkpoint_local_workspace(*f.store, sample_workspace("local")));
    // Taken after the seeding, so the comparison at the end does not depend on how many snapshots
    // the seeding made.
    const std::int64_t snapshots = f.snapshot_count();

    std::atomic<int> loads{0};
    std::vector<std::string> saved;
    CloudWorkspaceWork cloud;
    cloud.load = [&](const AppState&, const CapturedScope& scope) -> Result<CommandOutput> {
        ++loads;
        // Shows that the handler passes on the scope taken for this call.
        EXPECT_EQ(scope.scope.generation, 3u);
        return JsonText{"\"cloud load\""};
    };
    cloud.save = [&](const AppState&, const CapturedScope&, const Json& workspace) -> Result<CommandOutput> {
        // Recording the id rather than a count shows which document arrived: "canvas-cloud" comes
        // from the request, not from the seeded local one.
        saved.push_back(workspace.at("activeProjectId").get<std::string>());
        return Json(nullptr);
    };
    add_workspace_commands(f.dispatch.dispatcher, cloud);

    const std::string doc = write_canonical_json(sample_workspace("cloud"));
    struct Case {
        const char* command;
        std::string body;
        BridgeReply answer;
    } cases[] = {
        {"load_workspace", R"({"expectedGeneration":3})", json_reply("\"cloud load\"")},
        {"save_workspace", R"({"workspace":)" + doc + R"(,"expectedGeneration":3})", json_reply("null")},
        {"checkpoint_workspace", R"({"workspace":)" + doc + R"(,"expectedGeneration":3})", json_reply("null")},
        {"list_backups", R"({"expectedGeneration":3})", error_reply("cloud_local_backup_unavailable")},
        {"restore_backup", R"({"id":1,"expectedGeneration":3})", error_reply("cloud_local_backup_unavailable")},
        {"save_workspace", R"({"workspace":)" + doc + R"(,"expectedGeneration":2})", error_reply("cloud_stale_session")},
    };
    // The rows run in order against the same fixture, and the totals below add up over all of
    // them.
    for (const Case& c : cases) {
        EXPECT_EQ(f.dispatch.call(json_call(c.command, c.body)), c.answer) << c.command << " " << c.body;
    }
    EXPECT_EQ(loads.load(), 1);
    // Two entries for three save-like rows: save and checkpoint both go to cloud.save, while the
    // row with the stale generation is refused before it gets there.
    EXPECT_EQ(saved, (std::vector<std::string>{"canvas-cloud", "canvas-cloud"}));
    EXPECT_EQ(f.snapshot_count(), snapshots);
    EXPECT_EQ(write_canonical_json(load_local_workspace(*f.store)->workspace.value()),
              write_canonical_json(sample_workspace("local")));
}

// With no CloudWorkspaceWork given, both functions are empty and the handlers must test them
// before calling. The empty workspace object is not judged by the document rules, since the
// missing function is noticed first.
TEST(WorkspaceCommands, CloudModeWithoutTheOutboxCannotRunItsTask) {
    Fixture f(cloud_mode());
    add_workspace_commands(f.dispatch.dispatcher);
    EXPECT_EQ(f.dispatch.call(json_call("load_workspace", R"({"expectedGeneration":3})")),
              error_reply("cloud_task_failed"));
    EXPECT_EQ(f.dispatch.call(json_call("checkpoint_workspace", R"({"workspace":{},"expectedGeneration":3})")),
              error_reply("cloud_task_failed"));
}

// Compares replies as text, so the order of the members counts and not just their values. The
// steps build on each other: the load sees an empty store, the checkpoint makes the first
// snapshot, and the restore and the listing then find it as id 1.
TEST(WorkspaceCommands, LocalAnswersKeepTheirRecordOrder) {
    Fixture f(SessionState{});
    add_workspace_commands(f.dispatch.dispatcher);
    // Written as a JSON string so that characters needing an escape in the folder's path match the
    // reply.
    const std::string assets = write_canonical_json(Json(f.store->media_folder().string()));
    EXPECT_EQ(f.dispatch.call(json_call("load_workspace")),
              json_reply(R"({"workspace":null,"assetsDir":)" + assets + R"(,"recovered":false,"backupAvailable":false})"));
    const std::string doc = write_canonical_json(sample_workspace("A"));
    EXPECT_EQ(f.dispatch.call(json_call("checkpoint_workspace", R"({"workspace":)" + doc + "}")), json_reply("null"));
    EXPECT_EQ(f.dispatch.call(json_call("restore_backup", R"({"id":1})")), json_reply(doc));
    const BridgeReply listed = f.dispatch.call(json_call("list_backups"));
    ASSERT_EQ(listed.kind, BridgeReply::Kind::JsonValue);
    // The creation time differs from run to run, so only the text before and after it is compared.
    EXPECT_TRUE(listed.payload.starts_with(R"([{"id":1,"createdAt":")")) << listed.payload;
    EXPECT_TRUE(listed.payload.ends_with(R"(","projectCount":1}])")) << listed.payload;
}

// nested_arrays(3) gives "[[[]]]": the innermost array is empty and counts as a level.
std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Bodies the JSON reader refuses get the invalid-args answer on a real pool
// thread, and the program goes on answering: a body nested 300,000 levels
// deep once overflowed the thread's stack while the reader copied it.
TEST(WorkspaceCommands, DeepOrNulBodiesAreAnsweredAsInvalidJson) {
    using namespace std::string_literals;
    Fixture f(SessionState{});
    add_workspace_commands(f.dispatch.dispatcher);
    const std::string doc = write_canonical_json(sample_workspace("A"));
    const std::string invalid = "invalid args `workspace` for command `save_workspace`: invalid JSON: ";
    std::string deep_objects;
    // Each round opens one more object, and the 0 added below is the innermost value. The result
    // is 300,000 × 5 + 1 + 300,000 = 1,800,001 bytes.
    for (int i = 0; i < 300'000; ++i) deep_objects += R"({"a":)";
    deep_objects += "0" + std::string(300'000, '}');
    // A complete body by itself, so in the case that appends a NUL and more text the first wrong
    // byte is at offset nul_body.size().
    const std::string nul_body = R"({"workspace":)" + doc + "}";
    // The literals with a NUL need the s suffix, because a plain C string would end there. In the
    // last row 13 bytes lead up to the workspace, 19 more to "activeProjectId", 18 more to its
    // value and 2 more to the NUL, which gives offset 52.
    struct Case {
        std::string body;
        std::string error;
    } cases[] = {
        {R"({"workspace":)" + nested_arrays(300'000) + "}", invalid + "nested deeper than 512 levels"},
        {R"({"workspace":)" + deep_objects + "}", invalid + "nested deeper than 512 levels"},
        {nul_body + "\0"s + R"({"x":1})", invalid + "raw NUL byte at offset " + std::to_string(nul_body.size())},
        {"\0"s, invalid + "raw NUL byte at offset 0"},
        {"{\"workspace\":{\"schemaVersion\":2,\"activeProjectId\":\"a\0\"}}"s, invalid + "raw NUL byte at offset 52"},
    };
    for (const Case& c : cases) {
        // A failure prints the size alone, as some bodies are over a megabyte long.
        EXPECT_EQ(f.dispatch.call(json_call("save_workspace", c.body)), error_reply(c.error)) << c.body.size();
    }
    const std::string assets = write_canonical_json(Json(f.store->media_folder().string()));
    // An ordinary call still gets its answer, and the null workspace shows that none of the
    // refused bodies was stored.
    EXPECT_EQ(f.dispatch.call(json_call("load_workspace")),
              json_reply(R"({"workspace":null,"assetsDir":)" + assets + R"(,"recovered":false,"backupAvailable":false})"));
}

// The deepest value the reader lets through is saved and loaded whole.
TEST(WorkspaceCommands, ADocumentAtTheNestingLimitIsSavedAndLoaded) {
    Fixture f(SessionState{});
    add_workspace_commands(f.dispatch.dispatcher);
    Json workspace = sample_workspace("A");
    // The body's object and the workspace take two of the levels.
    workspace["extra"] = parse_json(nested_arrays(kMaxJsonDepth - 2)).value();
    const std::string doc = write_canonical_json(workspace);
    // The rules must also let the additional "extra" member through, and saving must keep it.
    EXPECT_EQ(f.dispatch.call(json_call("save_workspace", R"({"workspace":)" + doc + "}")), json_reply("null"));
    const BridgeReply loaded = f.dispatch.call(json_call("load_workspace"));
    ASSERT_EQ(loaded.kind, BridgeReply::Kind::JsonValue);
    // The comma after doc shows that the workspace ends exactly there and the next member follows.
    // The message is cut to 200 characters to keep a failure readable.
    EXPECT_TRUE(loaded.payload.starts_with(R"({"workspace":)" + doc + ",")) << loaded.payload.substr(0, 200);
}

}  // namespace
}  // namespace pw
