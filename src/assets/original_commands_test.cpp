// The three commands that hand originals back, through the dispatcher: the
// checks export_originals makes before it takes the scope, the scope checked
// on both sides of the work, and the answers' forms.

#include "assets/original_commands.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "commands/testing/dispatch_fixture.h"
#include "core/json.h"
#include "support/file_fault_switch.h"
#include "support/temp_dir.h"

namespace pw {
namespace {

namespace fs = std::filesystem;
using testing::DispatchFixture;
using testing::error_reply;
using testing::json_call;
using testing::json_reply;
using testing::TempDir;

// A real temporary directory with a media folder and an output folder, wired to the dispatcher.
// Member order matters: dir comes first because media and out are built from it.
struct Fixture {
    TempDir dir;
    DispatchFixture dispatch;
    fs::path media = dir / "assets";
    fs::path out = dir / "out";
    testing::FileFaultSwitch faults;
    std::function<void(ReplaceStep)> on_step;  // runs as each file step is reached

    explicit Fixture(SessionState state = {}) : dispatch(std::move(state)) {
        fs::create_directory(media);
        fs::create_directory(out);
        dispatch.app->media_folder = media;
        OriginalCommandOptions options;
        // The hook captures this, so a Fixture has to stay at one address. on_step runs before the
        // switch is asked, which lets a test change the session in the middle of a file operation
        // and still have a fault injected at the same step.
        options.io.fault = [this, hook = faults.hook()](ReplaceStep step) {
            if (on_step) on_step(step);
            return hook(step);
        };
        add_original_commands(dispatch.dispatcher, std::move(options));
    }

    // Without a generation the field is left out of the arguments altogether, which is not the
    // same as sending a matching one.
    BridgeReply call(const std::string& command, Json args, std::optional<std::uint64_t> generation = {}) {
        if (generation) args["expectedGeneration"] = *generation;
        return dispatch.call(json_call(command, to_json_text(args)));
    }

    BridgeReply export_originals(const Json& entries, std::optional<std::uint64_t> generation = {},
                                 const fs::path& folder = {}) {
        // An empty folder argument stands for the fixture's own output folder, so this helper
        // cannot be used to test an empty path.
        return call("export_originals", {{"entries", entries}, {"folder", (folder.empty() ? out : folder).string()}},
                    generation);
    }

    // Raises the generation by one, which makes a scope captured earlier fail its next check.
    void move_generation() {
        dispatch.cloud.edit([](SessionState& state) { ++state.generation; });
    }
};

// The id climbs out of the media folder, so each entry is answered as invalid before a file is
// touched. That keeps the 10,000-entry call cheap.
Json entries_of(std::size_t count) {
    Json entries = Json::array();
    for (std::size_t i = 0; i < count; ++i) entries.push_back({"../x.png", "x"});
    return entries;
}

TEST(ExportOriginalsCommand, AnswersEachEntryWithNameAndEitherSavedOrError) {
    Fixture f;
    testing::write_file_text(f.media / "a.png", "A");
    // One entry for each outcome: the first is saved with its slash replaced and the extension
    // taken from the id, the second has a well-formed id with no file, the third has an id that is
    // refused. The reply repeats the name as it was sent, "a/b", not the cleaned one.
    EXPECT_EQ(f.export_originals(Json::array({{"a.png", "a/b"}, {"gone.png", "g"}, {"../a.png", "e"}})),
              json_reply(R"([{"name":"a/b","saved":"a_b.png"},{"name":"g","error":"missing"},)"
                         R"({"name":"e","error":"invalid"}])"));
    EXPECT_EQ(testing::read_file_text(f.out / "a_b.png"), "A");
}

TEST(ExportOriginalsCommand, TheSelectionAndTheFolderAreCheckedBeforeTheScope) {
    SessionState switched;
    switched.generation = 3;
    Fixture f(switched);
    testing::write_file_text(f.dir / "file", "not a folder");
    fs::create_directory(f.dir / "real");
    fs::create_symlink(f.dir / "real", f.dir / "linked");

    // The first four cases are also stale, yet they report the selection or the folder, which
    // proves the order of the checks. The last passes both, through a linked folder, and only then
    // meets the scope.
    const struct {
        const char* what;
        Json entries;
        fs::path folder;
        std::string expected;
    } cases[] = {
        {"none", Json::array(), f.out, "Invalid selection"},
        {"10,001", entries_of(10'001), f.out, "Invalid selection"},
        {"missing folder", entries_of(1), f.dir / "nowhere", "Folder not found"},
        {"a file", entries_of(1), f.dir / "file", "Folder not found"},
        {"a good call under a stale generation", entries_of(1), f.dir / "linked", "cloud_stale_session"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // No generation sent: only generation 0 would be accepted.
        EXPECT_EQ(f.export_originals(c.entries, std::nullopt, c.folder), error_reply(c.expected));
    }
    // Exactly the limit, sent with the current generation 3, gets through and gives one answer per
    // entry.
    const BridgeReply full = f.export_originals(entries_of(10'000), 3);
    ASSERT_EQ(full.kind, BridgeReply::Kind::JsonValue) << full.payload;
    EXPECT_EQ(parse_json(full.payload)->size(), 10'000u);
}

TEST(OriginalCommands, TheScopeIsCheckedBeforeTheWorkAndAFailedSecondCheckReplacesTheAnswer) {
    SessionState state;
    state.generation = 2;
    Fixture f(state);
    testing::write_file_text(f.media / "a.png", "A");
    const Json one = Json::array({{"a.png", "a"}});

    EXPECT_EQ(f.export_originals(one, 1), error_reply("cloud_stale_session"));
    EXPECT_EQ(f.call("export_asset", {{"id", "a.png"}, {"path", (f.out / "x.png").string()}}, 1),
              error_reply("cloud_stale_session"));
    // Both stale calls ended before their work began, so not even an empty file was created.
    EXPECT_TRUE(fs::is_empty(f.out));

    // A switch while the file is written: the code is the answer, the file stays.
    f.on_step = [&](ReplaceStep step) {
        // Flush comes after the bytes are written and before the second check. The first export
        // starts at generation 2 and leaves 3; the second starts at 3 and leaves 4.
        if (step == ReplaceStep::Flush) f.move_generation();
    };
    EXPECT_EQ(f.export_originals(one, 2), error_reply("cloud_stale_session"));
    EXPECT_EQ(testing::read_file_text(f.out / "a.png"), "A");
    EXPECT_EQ(f.call("export_asset", {{"id", "a.png"}, {"path", (f.out / "x.png").string()}}, 3),
              error_reply("cloud_stale_session"));
    EXPECT_EQ(testing::read_file_text(f.out / "x.png"), "A");
    f.on_step = nullptr;

    // The session now stands at 4, so 3 is refused and 4 is served.
    EXPECT_EQ(f.call("read_asset_bytes", {{"id", "a.png"}}, 3), error_reply("cloud_stale_session"));
    EXPECT_EQ(f.call("read_asset_bytes", {{"id", "a.png"}}, 4), (BridgeReply{BridgeReply::Kind::Bytes, "A"}));
}

TEST(OriginalCommands, ExportAssetAnswersNullOrTheSystemsTextAndReadAnswersBytes) {
    Fixture f;
    // The length has to be given: built from the literal alone, the string would end at the zero
    // byte after four bytes, and the test would no longer show that binary data survives.
    const std::string binary("\x89PNG\0\r\n", 7);
    testing::write_file_text(f.media / "a.png", binary);
    testing::write_file_text(f.out / "chosen.png", "old");

    EXPECT_EQ(f.call("export_asset", {{"id", "a.png"}, {"path", (f.out / "chosen.png").string()}}),
              json_reply("null"));
    EXPECT_EQ(testing::read_file_text(f.out / "chosen.png"), binary);

    testing::write_file_text(f.out / "chosen.png", "old");
    // The fault strikes at the last step that could touch the chosen file, so the old content must
    // still be there afterwards.
    f.faults.fail(ReplaceStep::Rename, EXDEV);
    EXPECT_EQ(f.call("export_asset", {{"id", "a.png"}, {"path", (f.out / "chosen.png").string()}}),
              error_reply("Invalid cross-device link (os error 18)"));
    EXPECT_EQ(testing::read_file_text(f.out / "chosen.png"), "old");
    f.faults.clear();

    EXPECT_EQ(f.call("read_asset_bytes", {{"id", "a.png"}}), (BridgeReply{BridgeReply::Kind::Bytes, binary}));
    // Reading reports a missing file in the system's words, unlike export_asset, which has a
    // message of its own for it.
    EXPECT_EQ(f.call("read_asset_bytes", {{"id", "gone.png"}}),
              error_reply("No such file or directory (os error 2)"));
}

}  // namespace
}  // namespace pw
