/*
 * Drives `setup_app` from start to end against a temporary data folder, with fakes or counting
 * lambdas in place of the desktop, the store and the credentials. A test makes a `Start`, changes
 * its fields or puts files in its folder, runs it once or twice, and then checks three things: the
 * counters, the files left behind and the returned `SetupOutcome`. Together the tests pin the
 * order of the steps and which failures stop the start. A failing tray ends it, while a failing
 * scheme registration, autostart, store or cloud set-up leaves a usable outcome.
 */
#include "app/setup_app.h"

#include <gtest/gtest.h>

#include "app/app_config.h"
#include "cloud/identifiers.h"
#include "cloud/testing/fake_credential_store.h"
#include "desktop/marker_files.h"
#include "host/testing/fake_autostart.h"
#include "support/temp_dir.h"

namespace pw {
namespace {

namespace fs = std::filesystem;
using testing::FakeAutostart;
using testing::FakeCredentialStore;
using testing::TempDir;
using testing::write_file_text;

// Gives a success a text of its own, so a comparison with an expected error fails readably instead
// of reading an error that is not there.
std::string error_of(const auto& result) { return result ? std::string("(success)") : result.error().text; }

// A start of the program against a data folder of its own; each service
// counts how often start-up used it.
struct Start {
    // The lambdas hold `this` and read the fields only when called, so a test may set `tray` or
    // `store_error` after construction. For the same reason a `Start` must stay where it was made:
    // a copy's services would still point at the first object.
    Start() {
        services.identifier = std::string(kProductionIdentifier);
        services.args = {"/opt/plumweft/plumweft"};
        services.data_folder = [this]() -> Result<fs::path> {
            if (!data_folder_error.empty()) return fail(data_folder_error);
            return folder;
        };
        services.show_main_window = [this] { ++shown; };
        services.emit_to_main = [this](std::string_view event) { events.emplace_back(event); };

        services.create_tray = [this]() -> Result<TrayPresence> {
            ++trays;
            if (!tray_error.empty()) return fail(tray_error);
            return tray;
        };
        // The pointer is copied here, so tests change the fake through it; assigning another one
        // to `autostart` later would not reach the services.
        services.autostart = autostart;
        services.register_url_scheme = [this]() -> Result<void> {
            ++registrations;
            // Fails on every call, so each production start in these tests also shows that setup
            // goes on without the scheme.
            return fail("read-only file system (os error 30)");
        };
        services.open_store = [this](const Result<fs::path>& data) -> StoreResult {
            ++store_opens;
            if (!data) return StoreResult{fail(data.error()), fail(data.error())};
            if (!store_error.empty()) return StoreResult{fail(store_error), fail(store_error)};
            fs::create_directories(*data / "assets");
            // A null store still counts as success, because setup asks only whether the result
            // holds an error. That is enough for the cloud contexts to be made without a real
            // database.
            return StoreResult{std::shared_ptr<LocalStore>(), *data / "assets"};
        };
        services.cloud.credentials = std::make_shared<FakeCredentialStore>();
        services.cloud.clock = std::make_shared<FakeClock>();
        services.error_line = [this](std::string_view line) { error_lines.emplace_back(line); };
        // The folder exists before the run so that tests can put marker files in it first.
        fs::create_directories(folder);
    }

    // Hands back an empty outcome after a failed setup, so callers assert on a pointer before they
    // use it. Tests that expect a failure call `setup_app` directly.
    SetupOutcome run() {
        auto outcome = setup_app(services);
        EXPECT_TRUE(outcome) << outcome.error().text;
        return outcome ? std::move(*outcome) : SetupOutcome{};
    }

    // Stands before `folder`, whose initialiser uses it; members are initialised in the order they
    // are declared.
    TempDir dir;
    fs::path folder = dir / "data" / "com.brolt.reference";
    std::string data_folder_error;
    std::string store_error;
    TrayPresence tray = TrayPresence::Shown;
    std::string tray_error;
    int trays = 0;
    std::shared_ptr<FakeAutostart> autostart = std::make_shared<FakeAutostart>();
    SetupServices services;
    int shown = 0;
    std::vector<std::string> events;
    int registrations = 0;
    int store_opens = 0;
    std::vector<std::string> error_lines;
};

// Only an argument equal to `--background` in every byte, at any place after the program path,
// keeps the window hidden. The last case is 13 bytes long, the 12 of the switch and a NUL, and so
// does not match. A marker overrides the switch only if the data folder can be resolved: without a
// folder it is neither seen nor deleted, so the window stays hidden and the file remains.
TEST(SetupApp, BackgroundStartKeepsTheMainWindowHiddenUnlessAnUpdateAsksForIt) {
    struct Case {
        std::vector<std::string> args;
        bool reopen_marker = false;
        bool shown = true;
        bool unresolvable_folder = false;
    };
    const Case cases[] = {
        {{"/opt/p"}},
        {{"/opt/p", "--background"}, false, false},
        {{"/opt/p", "--background"}, true, true},
        {{"/opt/p", "x", "--background", "y"}, false, false},
        {{"/opt/p", "--background"}, false, false, true},
        {{"/opt/p", "--background"}, true, false, true},
        {{"--background"}},  // the program path is no argument
        {{"/opt/p", "--Background"}},
        {{"/opt/p", "--background=1"}},
        {{"/opt/p", "--background "}},
        {{"/opt/p", "-background"}},
        {{"/opt/p", std::string("--background\0", 13)}},
    };
    for (const Case& c : cases) {
        std::string trace;
        for (const auto& a : c.args) trace += "[" + a + "] ";
        SCOPED_TRACE(trace + (c.reopen_marker ? "with marker" : "") + (c.unresolvable_folder ? " no folder" : ""));
        Start start;
        start.services.args = c.args;
        if (c.reopen_marker) write_file_text(start.folder / kReopenAfterUpdateMarker, "1");
        if (c.unresolvable_folder) start.data_folder_error = "no folder for XDG_DATA_HOME";
        start.run();
        EXPECT_EQ(start.shown, c.shown ? 1 : 0);
        EXPECT_EQ(fs::exists(start.folder / kReopenAfterUpdateMarker), c.reopen_marker && c.unresolvable_folder)
            << "the marker never survives a start it could be deleted in";
    }
}

// The missing host alone would show the window, yet the marker must be gone as well: setup takes
// it before it looks at the tray. Were it taken only when needed, it would survive and open the
// window on some later background start.
TEST(SetupApp, WithoutATrayHostEveryStartShowsTheWindow) {
    for (const bool marker : {false, true}) {
        Start start;
        start.services.args = {"/opt/p", "--background"};
        start.tray = TrayPresence::NoHost;
        if (marker) write_file_text(start.folder / kReopenAfterUpdateMarker, "1");
        ASSERT_TRUE(setup_app(start.services));
        EXPECT_EQ(start.trays, 1);
        EXPECT_EQ(start.shown, 1);
        EXPECT_FALSE(fs::exists(start.folder / kReopenAfterUpdateMarker));
    }
}

// The marker must outlive this start. The tray is made before the marker is taken, so a start that
// fails here does not use up the request to reopen the window, and the next one can still honour
// it.
TEST(SetupApp, ATrayThatCannotBeMadeFailsTheSetupBeforeAnythingElse) {
    Start start;
    start.tray_error = "the tray cannot be put on the session bus: denied";
    write_file_text(start.folder / kReopenAfterUpdateMarker, "1");
    auto outcome = setup_app(start.services);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().text, start.tray_error);
    EXPECT_EQ(start.shown, 0);
    EXPECT_EQ(start.store_opens, 0);
    EXPECT_EQ(start.registrations, 0);
    EXPECT_TRUE(fs::exists(start.folder / kReopenAfterUpdateMarker));
}

// Both runs share one folder and one counter. The first takes the marker and shows the window, the
// second finds none and stays hidden, which leaves the count at 1.
TEST(SetupApp, ReopenMarkerShowsTheWindowOnceOnly) {
    Start start;
    start.services.args = {"/opt/p", "--background"};
    write_file_text(start.folder / kReopenAfterUpdateMarker, "1");
    start.run();
    start.run();
    EXPECT_EQ(start.shown, 1);
}

// The identifier is compared whole: another letter case, a trailing space or a trailing NUL (19
// characters and one more, hence the length 20) is not production. The data folder is the same in
// every case, so the differences come from the identifier alone.
TEST(SetupApp, OnlyTheProductionIdentifierRegistersTheSchemeAndWritesMarkers) {
    struct Case {
        std::string identifier;
        bool production;
    };
    const Case cases[] = {
        {"com.brolt.reference", true},
        {"com.brolt.reference.test", false},
        {"com.brolt.Reference", false},
        {"com.brolt.reference ", false},
        {std::string("com.brolt.reference\0", 20), false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.identifier);
        Start start;
        start.services.identifier = c.identifier;
        SetupOutcome outcome = start.run();
        EXPECT_EQ(start.registrations, c.production ? 1 : 0) << "its failure is ignored";
        // The sum covers all three kinds of call, so 0 proves that other identifiers never touch
        // autostart, not even to query it.
        EXPECT_EQ(start.autostart->enable_calls + start.autostart->query_calls + start.autostart->disable_calls,
                  c.production ? 3 : 0);
        EXPECT_EQ(fs::exists(start.folder / kStartupInitializedMarker), c.production);
        EXPECT_EQ(fs::exists(start.folder / kStartupBackgroundMarker), c.production);
        // The registration has failed in the production case, so this also shows that its error is
        // dropped without a line.
        EXPECT_TRUE(start.error_lines.empty());
        // Everything after the desktop steps is the same for every identifier.
        ASSERT_TRUE(outcome.app_state);
        EXPECT_TRUE(outcome.app_state->cloud_context);
        EXPECT_TRUE(outcome.pending_open_canvas);
    }
}

// The link is held in `pending_open_canvas` as well as announced by the event, so a page that
// loads after the event can still fetch the canvas. The address is accepted with and without the
// slash after `open`.
TEST(SetupApp, TheLaunchLinkWaitsForTheMainViewUnderEveryIdentifier) {
    for (const char* identifier : {"com.brolt.reference", "com.brolt.reference.test"}) {
        SCOPED_TRACE(identifier);
        Start start;
        start.services.identifier = identifier;
        start.services.args = {"/opt/p", "plumweft://open/?canvas=abc"};
        SetupOutcome outcome = start.run();
        ASSERT_TRUE(outcome.pending_open_canvas);
        EXPECT_EQ(outcome.pending_open_canvas->take(), "abc");
        EXPECT_EQ(start.events, std::vector<std::string>{"desktop-open-canvas"});
        EXPECT_EQ(start.shown, 2) << "the start itself, then the link";
    }
    Start driven;
    driven.services.args = {"/opt/p", "--automation", "plumweft://open?canvas=abc"};
    EXPECT_EQ(driven.run().pending_open_canvas->take(), "abc") << "a test driver's switch is no argument of the launch";
    Start plain;
    plain.services.args = {"/opt/p", "plumweft://open?canvas=abc", "--background"};
    SetupOutcome outcome = plain.run();
    EXPECT_EQ(outcome.pending_open_canvas->take(), std::nullopt) << "a link that is not the only argument";
    EXPECT_TRUE(plain.events.empty());
}

// Autostart trouble costs one fixed line that leaves out the underlying error. The initialised
// marker is not written, so the folder does not claim a step that failed.
TEST(SetupApp, FailingMarkerStepPrintsOneLineAndStartUpGoesOn) {
    Start start;
    start.autostart->fail_enable = "no autostart folder";
    SetupOutcome outcome = start.run();
    EXPECT_EQ(start.error_lines, std::vector<std::string>{"startup_initialization_failed"});
    EXPECT_FALSE(fs::exists(start.folder / kStartupInitializedMarker));
    ASSERT_TRUE(outcome.app_state);
    EXPECT_TRUE(outcome.app_state->data_context);
}

// One failure text has to reach the media folder, both contexts and the store slot, so whichever a
// command needs, it can answer with the real reason.
TEST(SetupApp, StoreTextStandsInForEverythingThatNeedsTheStore) {
    Start start;
    start.store_error = "本地数据库完整性检查未通过。请先备份数据目录，不要删除数据库。";
    SetupOutcome outcome = start.run();
    const AppState& state = *outcome.app_state;
    EXPECT_EQ(error_of(state.media_folder), start.store_error);
    EXPECT_EQ(error_of(state.cloud_context), start.store_error);
    EXPECT_EQ(error_of(state.data_context), start.store_error);
    auto store = state.store->lock("poisoned");
    ASSERT_TRUE(store);
    EXPECT_EQ(error_of(**store), start.store_error);
    EXPECT_FALSE(fs::exists(start.folder / "cloud-v1")) << "the cloud set-up did not run";
}

// Cloud and local work part here: the cloud context keeps the error, while the data context moves
// to a `cloud-disabled` folder with a valid device id of its own.
TEST(SetupApp, FailedCloudSetUpLeavesLocalWorkOnTheFallbackContext) {
    Start start;
    fs::create_directories(start.folder / "cloud-v1" / "production");
    // The quoted id takes 38 characters and the spaces fill the file to 16385 bytes, one more than
    // 16 KiB. The id is well formed, so it is the padding that the set-up must refuse.
    write_file_text(start.folder / "cloud-v1" / "production" / "device.json",
                    "\"0f8fad5b-d9cb-469f-a165-70867728950e\"" + std::string(16385 - 38, ' '));
    SetupOutcome outcome = start.run();
    const AppState& state = *outcome.app_state;
    EXPECT_EQ(error_of(state.cloud_context), "cloud_storage_failed");
    ASSERT_TRUE(state.data_context);
    EXPECT_EQ((*state.data_context)->environment_folder(), start.folder / "cloud-disabled");
    EXPECT_EQ(state.media_folder, Result<fs::path>(start.folder / "assets"));
    EXPECT_TRUE(parse_canonical_uuid((*state.data_context)->device_id()));
    EXPECT_TRUE(capture_workspace_scope(state, std::nullopt)) << "local work goes on at generation 0";
}

// With nothing failing, both contexts hold the same object, so cloud and local commands see the
// same state. The folder is compared in canonical form, as the temporary directory may lie behind
// a symbolic link. No collector is made here, yet its state exists with an empty name.
TEST(SetupApp, WorkingStartSharesOneContextAndRegistersEmptyState) {
    Start start;
    SetupOutcome outcome = start.run();
    const AppState& state = *outcome.app_state;
    ASSERT_TRUE(state.cloud_context && state.data_context);
    EXPECT_EQ(*state.cloud_context, *state.data_context);
    EXPECT_EQ((*state.data_context)->data_folder(), fs::canonical(start.folder));
    EXPECT_EQ(start.store_opens, 1);
    EXPECT_EQ(outcome.pending_open_canvas->take(), std::nullopt);
    auto name = outcome.collector_state->canvas_name->lock("poisoned");
    ASSERT_TRUE(name);
    EXPECT_EQ(**name, "");
    auto clipboard = state.clipboard->lock("poisoned");
    ASSERT_TRUE(clipboard);
    EXPECT_FALSE((*clipboard)->memory);
}

}  // namespace
}  // namespace pw
