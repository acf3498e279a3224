/*
 * Sends each desktop command as JSON through the dispatcher and compares the reply, so argument
 * decoding, the calling window's rights and the answer text are tested together. The fixture hands
 * the commands lambdas that read its own fields at call time; a test changes a field between two
 * calls and the second sees the change. The autostart entry is a fake, and marker files go to a
 * temporary folder made for the test and removed after it. Two pieces, the channel name and the
 * device hint's failure, are called directly.
 */
#include "desktop/desktop_commands.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <fstream>
#include <stdexcept>

#include "commands/testing/dispatch_fixture.h"
#include "host/testing/fake_autostart.h"

namespace pw {
namespace {

using testing::error_reply;
using testing::json_call;
using testing::json_reply;
namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
    // A file that cannot be opened reads as empty text, so a comparison with "1" fails for a
    // missing marker just as for a wrong one.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class DesktopCommands : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the six X in place, so the pattern must be a writable string;
        // afterwards it holds the real folder name.
        std::string pattern = (fs::temp_directory_path() / "plumweft-desktop-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root = pattern;
        // Only the path is set; the folder is not created. Tests rely on that to see whether a
        // command wrote anything.
        data = root / "data" / "com.brolt.reference";
        DesktopServices services;
        services.identifier = "com.brolt.reference";
        services.show_main_window = [this] { ++shown; };
        services.exit_program = [this](int code) { exit_codes.push_back(code); };
        services.executable_path = [this] { return executable; };
        // Replaces the default, which reads /proc/self/exe and would answer with the test binary.
        // Both lookups give the same field here, so these tests cannot tell which of the two a
        // command asked.
        services.running_executable = [this] { return executable; };
        services.data_folder = [this]() -> Result<fs::path> {
            // Empty text means the folder resolves; other text becomes the error the command has
            // to pass on.
            if (!data_folder_error.empty()) return fail(data_folder_error);
            return data;
        };
        // The pointer is shared, so a test can arrange failures and read counters on the very
        // object the command uses. The same holds for the collector name and the pending canvas
        // below.
        services.autostart = autostart;
        services.tray_shown = [this] { return tray_shown; };
        services.collector_canvas_name = collector_name;
        services.pending_open_canvas = pending;
        add_desktop_commands(f.dispatcher, std::move(services));
    }
    void TearDown() override { fs::remove_all(root); }

    // Defaults to the main window with no arguments; a test of the window check names another
    // window.
    BridgeReply call(std::string command, std::string body = "{}", std::string window = "main") {
        return f.call(json_call(std::move(command), std::move(body), std::move(window)));
    }

    testing::DispatchFixture f;
    fs::path root;
    fs::path data;
    std::optional<fs::path> executable;
    std::string data_folder_error;
    int shown = 0;
    bool tray_shown = false;
    std::vector<int> exit_codes;
    std::shared_ptr<testing::FakeAutostart> autostart = std::make_shared<testing::FakeAutostart>();
    std::shared_ptr<PoisonableMutex<std::string>> collector_name = std::make_shared<PoisonableMutex<std::string>>();
    std::shared_ptr<PendingOpenCanvas> pending = std::make_shared<PendingOpenCanvas>();
};

// The dot belongs to the suffix and case counts: ".test" alone matches, while "test" and ".Test"
// do not.
TEST(DesktopChannel, TestOnlyForIdentifiersEndingInDotTest) {
    EXPECT_EQ(desktop_channel("com.brolt.reference.test"), "test");
    EXPECT_EQ(desktop_channel(".test"), "test");
    EXPECT_EQ(desktop_channel("test"), "stable");
    EXPECT_EQ(desktop_channel("a.tes"), "stable");
    EXPECT_EQ(desktop_channel("com.brolt.reference.Test"), "stable");
    EXPECT_EQ(desktop_channel("com.brolt.reference"), "stable");
}

// Showing the window works from the collector too, where other commands answer "unavailable".
TEST_F(DesktopCommands, ShowAndChannelAnswerForAnyWindow) {
    EXPECT_EQ(call("desktop_show", "{}", "collector"), json_reply("null"));
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(call("desktop_channel"), json_reply(R"("stable")"));
}

// The exit lambda only records its code, so the test process lives on. Comparing the whole vector
// also proves that the exit was asked for exactly once.
TEST_F(DesktopCommands, ExitAnswersNullAndEndsWithCodeZero) {
    EXPECT_EQ(call("desktop_exit"), json_reply("null"));
    EXPECT_EQ(exit_codes, std::vector<int>{0});
}

TEST_F(DesktopCommands, PortableUnlessRunningFromThePerUserCopy) {
    // An unpacked copy anywhere, even one shaped like an install.
    executable = root / "bin" / "plumweft-app";
    fs::create_directories(root / "bin");
    EXPECT_EQ(call("desktop_portable"), json_reply("true"));
    // Same folder shape and same marker, but outside the data folder: the location has to match as
    // well.
    fs::create_directories(root / "elsewhere/app/versions/1.1.2-ab");
    std::ofstream(root / "elsewhere/app/versions/1.1.2-ab/.plumweft-install") << "1";
    executable = root / "elsewhere/app/versions/1.1.2-ab/plumweft-app";
    EXPECT_EQ(call("desktop_portable"), json_reply("true"));

    // Now the location is right, and only the marker is missing at first. Writing it is the single
    // change that turns the answer from true to false.
    const fs::path installed = data / "app/versions/1.1.2-ab";
    fs::create_directories(installed);
    executable = installed / "plumweft-app";
    EXPECT_EQ(call("desktop_portable"), json_reply("true"));  // no marker
    std::ofstream(installed / ".plumweft-install") << "1";
    EXPECT_EQ(call("desktop_portable"), json_reply("false"));

    // Each unknown is tried alone: first the data folder fails while the executable is known, then
    // the folder resolves and the executable is unset.
    data_folder_error = "no data folder";
    EXPECT_EQ(call("desktop_portable"), json_reply("false"));
    data_folder_error.clear();
    executable.reset();
    EXPECT_EQ(call("desktop_portable"), json_reply("false"));
}

TEST_F(DesktopCommands, InstallLanguageFromTheHintBesideTheExecutable) {
    fs::create_directories(root / "bin");
    executable = root / "bin" / "plumweft-app";
    EXPECT_EQ(call("get_install_language"), json_reply("null"));
    std::ofstream(root / "bin" / "brolt-language.txt") << "zh-CN";
    EXPECT_EQ(call("get_install_language"), json_reply(R"("zh-CN")"));
    // The brolt file is still there, so this shows that the plumweft file wins, and that blanks
    // and the newline around the code are dropped.
    std::ofstream(root / "bin" / "plumweft-language.txt") << " zh-TW\n";
    EXPECT_EQ(call("get_install_language"), json_reply(R"("zh-TW")"));
    executable.reset();
    EXPECT_EQ(call("get_install_language"), json_reply("null"));
}

TEST_F(DesktopCommands, AutostartOnlyFromMainAndMarkersAfterAChange) {
    EXPECT_EQ(call("desktop_autostart", "{}", "collector"), error_reply("unavailable"));
    EXPECT_EQ(call("desktop_autostart", R"({"enabled":true})", "collector"), error_reply("unavailable"));
    // An empty window label gets its own error, distinct from the one for a window that lacks the
    // right.
    EXPECT_EQ(call("desktop_autostart", "{}", ""), error_reply("the calling web view is not a window"));
    // The refusals must come before any work: after three refused calls the fake has been neither
    // queried nor enabled.
    EXPECT_EQ(autostart->query_calls + autostart->enable_calls, 0);

    EXPECT_EQ(call("desktop_autostart"), json_reply("false"));
    EXPECT_FALSE(fs::exists(data));  // a question changes nothing

    // The first change also has to create the data folder, which the check above showed to be
    // missing.
    EXPECT_EQ(call("desktop_autostart", R"({"enabled":true})"), json_reply("true"));
    EXPECT_EQ(read_file(data / "startup-initialized-v1"), "1");
    EXPECT_EQ(read_file(data / "startup-background-v1"), "1");
    EXPECT_EQ(call("desktop_autostart", R"({"enabled":false})"), json_reply("false"));
    // An explicit null is accepted like a missing key: the reply is the current state, still off,
    // and not an argument error.
    EXPECT_EQ(call("desktop_autostart", R"({"enabled":null})"), json_reply("false"));
}

// Breaks one step at a time, in turn enabling, writing the markers and querying. A failed enable
// must leave no marker, while a failed marker write does not undo the enable.
TEST_F(DesktopCommands, AutostartFailureStopsAtTheFailingStep) {
    autostart->fail_enable = "cannot write autostart entry";
    EXPECT_EQ(call("desktop_autostart", R"({"enabled":true})"), error_reply("cannot write autostart entry"));
    EXPECT_FALSE(fs::exists(data / "startup-initialized-v1"));

    autostart->fail_enable.clear();
    // Only the parent is created, so that a plain file can take the data folder's own place and
    // make creating the folder fail.
    fs::create_directories(data.parent_path());
    std::ofstream(data) << "a file where the folder belongs";
    auto reply = call("desktop_autostart", R"({"enabled":true})");
    EXPECT_EQ(reply.kind, BridgeReply::Kind::Error);
    // Only the "(os error " part is checked, which leaves the system's wording and number open.
    EXPECT_NE(reply.payload.find("(os error "), std::string::npos) << reply.payload;
    EXPECT_TRUE(autostart->enabled);  // the setting stays changed

    autostart->fail_query = "query failed";
    // The blocking file has to go first; otherwise the marker step would fail again and hide the
    // query error.
    fs::remove(data);
    EXPECT_EQ(call("desktop_autostart", R"({"enabled":true})"), error_reply("query failed"));
}

// Going false, true, false shows that the tray is asked on each call and no earlier answer is
// kept.
TEST_F(DesktopCommands, TrayShownFollowsTheTrayNowAndAnswersOnlyMain) {
    EXPECT_EQ(call("desktop_tray_shown"), json_reply("false"));
    tray_shown = true;
    EXPECT_EQ(call("desktop_tray_shown"), json_reply("true"));
    tray_shown = false;
    EXPECT_EQ(call("desktop_tray_shown"), json_reply("false"));
    EXPECT_EQ(call("desktop_tray_shown", "{}", "collector"), error_reply("unavailable"));
}

TEST_F(DesktopCommands, ReopenMarkerWrittenAndRemovedOnlyForMain) {
    EXPECT_EQ(call("desktop_reopen_after_update", R"({"pending":true})", "collector"), error_reply("unavailable"));
    EXPECT_EQ(call("desktop_reopen_after_update", R"({"pending":true})"), json_reply("null"));
    EXPECT_EQ(read_file(data / "reopen-after-update"), "1");
    EXPECT_EQ(call("desktop_reopen_after_update", R"({"pending":false})"), json_reply("null"));
    EXPECT_FALSE(fs::exists(data / "reopen-after-update"));
    EXPECT_EQ(call("desktop_reopen_after_update", R"({"pending":false})"), json_reply("null"));  // already gone
    // Unlike `enabled`, `pending` has no default: leaving it out is an error and does not count as
    // false.
    EXPECT_EQ(call("desktop_reopen_after_update", "{}"),
              error_reply("invalid args `pending` for command `desktop_reopen_after_update`: command "
                          "desktop_reopen_after_update missing required key pending"));
    data_folder_error = "no data folder";
    EXPECT_EQ(call("desktop_reopen_after_update", R"({"pending":true})"), error_reply("no data folder"));
}

TEST_F(DesktopCommands, OpenCanvasIsTakenOnceAndOnlyByMain) {
    pending->put("canvas-1");
    // The collector gets null and no error, and its call must not use up the value: the main
    // window still receives it next.
    EXPECT_EQ(call("desktop_take_open_canvas", "{}", "collector"), json_reply("null"));
    EXPECT_EQ(call("desktop_take_open_canvas"), json_reply(R"("canvas-1")"));
    EXPECT_EQ(call("desktop_take_open_canvas"), json_reply("null"));
    pending->put("canvas-2");
    // The guard is destroyed while the exception unwinds, which poisons the lock. The canvas put
    // just before is then not delivered, and the reply is a plain null.
    try {
        auto slot = pending->slot().lock("");
        throw std::runtime_error("poison");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(call("desktop_take_open_canvas"), json_reply("null"));
}

TEST_F(DesktopCommands, CollectorCanvasNameOrThePoisonedLockText) {
    **collector_name->lock("") = "我的画布";
    EXPECT_EQ(call("desktop_collector_canvas", "{}", "collector"), json_reply(R"("我的画布")"));
    // Poisoned the same way as the pending canvas, but this command reports the failure as an
    // error.
    try {
        auto name = collector_name->lock("");
        throw std::runtime_error("poison");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(call("desktop_collector_canvas"), error_reply("poisoned lock: another task failed inside"));
}

TEST_F(DesktopCommands, DeviceHintIsTheFirstEightCharactersOfTheDataContextsDevice) {
    EXPECT_EQ(call("cloud_device_hint"), json_reply(R"("5d41402a")"));
}

// Called directly because the dispatch fixture has a data context; the text of the failed set-up
// must come through unchanged.
TEST(DeviceHint, AnswersTheSetUpTextWithoutADataContext) {
    EXPECT_EQ(cloud_device_hint(*testing::unavailable_app_state("无法打开本地数据库")).error().text,
              "无法打开本地数据库");
}

}  // namespace
}  // namespace pw
