// import_project and export_project through the dispatcher: their answers,
// the scope checked on both sides of the work (a switch while the media are
// copied answers its code and keeps the copies), and the account's media
// folder in cloud mode.

#include "assets/package_commands.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

#include "commands/testing/dispatch_fixture.h"
#include "core/json.h"
#include "support/temp_dir.h"

namespace pw {
namespace {

namespace fs = std::filesystem;
using testing::ContextFixture;
using testing::DispatchFixture;
using testing::error_reply;
using testing::json_call;
using testing::TempDir;

// Without PLUMWEFT_SOURCE_DIR the path is relative, so the tests must then run from the source
// root.
fs::path package(std::string_view name) {
    const char* root = std::getenv("PLUMWEFT_SOURCE_DIR");
    return fs::path(root ? root : ".") / "testdata" / "packages" / name;
}

std::set<std::string> files_in(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

// A dispatcher with both commands over a temporary media folder. The fault hook holds a pointer to
// the fixture, so a fixture must stay where it was built.
struct Fixture {
    TempDir dir;
    DispatchFixture dispatch;
    fs::path media = dir / "assets";
    std::function<void(ReplaceStep)> on_step;

    explicit Fixture(SessionState state = {}, AccountMediaFolder account = {}) : dispatch(std::move(state)) {
        fs::create_directory(media);
        dispatch.app->media_folder = media;
        PackageCommandOptions options;
        // Looks at `on_step` anew at each step, so a test can set or replace it after
        // construction. Returning 0 lets the step go ahead.
        options.io.fault = [this](ReplaceStep step) {
            if (on_step) on_step(step);
            return 0;
        };
        // Reports 2^40 bytes free, so the answers do not depend on the disk the tests run on.
        options.io.free_space = [](const fs::path&) -> Result<std::uint64_t> { return std::uint64_t{1} << 40; };
        options.account_media_folder = std::move(account);
        add_package_commands(dispatch.dispatcher, std::move(options));
    }

    BridgeReply call(const std::string& command, Json args, std::optional<std::uint64_t> generation = {}) {
        // Left out unless given, so calls without a generation do not send the field at all.
        if (generation) args["expectedGeneration"] = *generation;
        return dispatch.call(json_call(command, to_json_text(args)));
    }
    BridgeReply import(const fs::path& path, std::optional<std::uint64_t> generation = {}) {
        return call("import_project", {{"path", path.string()}}, generation);
    }

    // Changes the session under a running command, as a switch of workspace would.
    void move_generation() {
        dispatch.cloud.edit([](SessionState& state) { ++state.generation; });
    }
};

Json answer_json(const BridgeReply& reply) {
    EXPECT_EQ(reply.kind, BridgeReply::Kind::JsonValue) << reply.payload;
    return parse_json(reply.payload).value_or(Json());
}

TEST(PackageCommands, ImportAnswersTheRenewedCanvasAndExportAnswersNull) {
    Fixture f;
    const Json canvas = answer_json(f.import(package("desktop-written.pweft")));
    EXPECT_EQ(canvas["name"], "Board");
    // The package holds the id "p1", and an import must give the canvas a new one.
    EXPECT_NE(canvas["id"], "p1");
    EXPECT_EQ(files_in(f.media).size(), 2u);

    const fs::path target = f.dir / "out.pweft";
    EXPECT_EQ(f.call("export_project", {{"project", canvas}, {"path", target.string()}}),
              testing::json_reply("null"));
    const Json again = answer_json(f.import(target));
    EXPECT_EQ(again["items"].size(), 2u);
    // The first import stored two files. Importing the exported package again stores two more
    // under new names, though the bytes are already there.
    EXPECT_EQ(files_in(f.media).size(), 4u);

    EXPECT_EQ(f.import(package("empty-archive.pweft")), error_reply("画布缺少 project.json"));
    // The extension is refused even though the canvas and the folder are good.
    EXPECT_EQ(f.call("export_project", {{"project", canvas}, {"path", (f.dir / "x.zip").string()}}),
              error_reply("画布文件请使用 .pweft 扩展名"));
}

TEST(PackageCommands, TheScopeIsCheckedBeforeAndAfterAndASwitchKeepsTheCopies) {
    SessionState state;
    state.generation = 2;
    Fixture f(state);
    // Generation 1 against a session at 2 fails before the work, which the empty media folder
    // confirms.
    EXPECT_EQ(f.import(package("desktop-written.pweft"), 1), error_reply("cloud_stale_session"));
    EXPECT_TRUE(files_in(f.media).empty());

    bool switched = false;
    f.on_step = [&](ReplaceStep step) {
        // The flag limits this to one change, from 2 to 3. Another flush would otherwise raise it
        // again, and the export below, which expects 3, would be stale before it began.
        if (step == ReplaceStep::Flush && !switched) {
            f.move_generation();
            switched = true;
        }
    };
    EXPECT_EQ(f.import(package("desktop-written.pweft"), 2), error_reply("cloud_stale_session"));
    // The second check refused the answer, yet the two copied files stay.
    EXPECT_EQ(files_in(f.media).size(), 2u);

    // An export in the same way: the package stands, the code answers.
    f.on_step = [&](ReplaceStep step) {
        // The session moves from 3 to 4 at the last step of writing, so the first check passes and
        // only the one after the work fails.
        if (step == ReplaceStep::Rename) f.move_generation();
    };
    // A canvas without items, so the export needs no media.
    const Json canvas = {{"id", "p1"}, {"name", "B"}, {"createdAt", "t"}, {"updatedAt", "t"},
                         {"viewport", {{"x", 0}, {"y", 0}, {"zoom", 1}}}, {"items", Json::array()}};
    const fs::path target = f.dir / "out.pweft";
    EXPECT_EQ(f.call("export_project", {{"project", canvas}, {"path", target.string()}}, 3),
              error_reply("cloud_stale_session"));
    EXPECT_TRUE(fs::exists(target));
}

TEST(PackageCommands, ACloudScopeImportsIntoTheAccountsMediaFolder) {
    SessionState cloud;
    cloud.generation = 4;
    cloud.mode = WorkspaceMode::Cloud;
    cloud.session = ContextFixture::session();
    {
        Fixture f(cloud);
        // Cloud mode without an account store is an error; it does not fall back to the local
        // media folder, which stays empty.
        EXPECT_EQ(f.import(package("desktop-written.pweft"), 4), error_reply("cloud_storage_failed"));
        EXPECT_TRUE(files_in(f.media).empty());
    }
    TempDir account_folder;
    fs::create_directory(account_folder / "assets");
    auto owner = std::make_shared<int>(0);
    // A handle that only has to be non-null: it points at an int, and the folder callback below
    // ignores its argument.
    const std::shared_ptr<AccountStore> handle(owner, reinterpret_cast<AccountStore*>(owner.get()));
    cloud.cloud_store = handle;
    Fixture f(cloud, [&](const AccountStore&) -> Result<fs::path> { return account_folder / "assets"; });
    const Json canvas = answer_json(f.import(package("desktop-written.pweft"), 4));
    EXPECT_EQ(files_in(account_folder / "assets").size(), 2u);
    EXPECT_TRUE(files_in(f.media).empty());
    // The asset id in the answer is the name of the file in the account's folder.
    EXPECT_TRUE(fs::exists(account_folder / "assets" / canvas["items"][0]["assetId"].get<std::string>()));
}

}  // namespace
}  // namespace pw
