/*
 * Runs the start-up marker procedure against a temporary data folder and a fake autostart entry. A
 * table covers the combinations of markers, entry state and injected failures, checking the entry,
 * the call counts, the markers left behind and the reported line. Two further tests cover a data
 * folder that cannot be resolved or created, and one whose parents do not exist yet.
 */
#include "desktop/startup.h"

#include <functional>

#include <gtest/gtest.h>

#include "desktop/marker_files.h"
#include "host/testing/fake_autostart.h"
#include "support/temp_dir.h"

namespace pw {
namespace {

namespace fs = std::filesystem;
using testing::FakeAutostart;
using testing::read_file_text;
using testing::TempDir;
using testing::write_file_text;

TEST(StartupMarkers, FirstStartDefaultsAndOneTimeRewrite) {
    // The defaults describe a start that succeeds: both markers exist afterwards, nothing is
    // called and no line is reported. A case names just the fields that differ, in declaration
    // order, as designated initializers require.
    struct Case {
        const char* what;
        bool initialized = false;  // markers present before the start
        bool background = false;
        std::function<void(FakeAutostart&)> arrange = [](FakeAutostart&) {};
        // After the start:
        bool enabled = false;
        // Attempts count, failed ones included: a refused enable on a first start still gives 1.
        int enable_calls = 0;
        int query_calls = 0;
        bool initialized_after = true;
        bool background_after = true;
        bool failed = false;
    };
    // The first case traces both steps: no markers, so enable (1) and the first marker; then
    // is_enabled (query 1) answers true, so enable again (2) and the second marker.
    const Case cases[] = {
        {.what = "first start", .enabled = true, .enable_calls = 2, .query_calls = 1},
        {.what = "both markers present", .initialized = true, .background = true, .enabled = false},
        {.what = "both markers present, entry on",
         .initialized = true,
         .background = true,
         .arrange = [](FakeAutostart& a) { a.enabled = true; },
         .enabled = true},
        {.what = "update from a version without --background, entry on",
         .initialized = true,
         .arrange = [](FakeAutostart& a) { a.enabled = true; },
         .enabled = true,
         .enable_calls = 1,
         .query_calls = 1},
        {.what = "user had turned it off", .initialized = true, .enabled = false, .query_calls = 1},
        {.what = "question fails",
         .initialized = true,
         .arrange = [](FakeAutostart& a) {
             // The entry is really on here, so zero enable calls show that a failed question is
             // treated as off. The background marker is still written, which means the question is
             // not asked again on later starts.
             a.enabled = true;
             a.fail_query = "no answer";
         },
         .enabled = true,
         .query_calls = 1},
        {.what = "enabling fails on a first start",
         .arrange = [](FakeAutostart& a) { a.fail_enable = "read-only"; },
         .enable_calls = 1,
         .initialized_after = false,
         .background_after = false,
         .failed = true},
        {.what = "rewriting the entry fails",
         .initialized = true,
         .arrange = [](FakeAutostart& a) {
             // The first marker is already there, so the failing enable is the rewrite. The entry
             // stays on and the background marker stays absent, leaving the rewrite to be retried
             // on the next start.
             a.enabled = true;
             a.fail_enable = "read-only";
         },
         .enabled = true,
         .enable_calls = 1,
         .query_calls = 1,
         .background_after = false,
         .failed = true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const fs::path folder = dir / "data" / "com.brolt.reference";
        fs::create_directories(folder);
        // Markers made beforehand are empty, since their existence is what counts; the text "1"
        // checked below belongs to markers the procedure wrote.
        if (c.initialized) write_file_text(folder / kStartupInitializedMarker, "");
        if (c.background) write_file_text(folder / kStartupBackgroundMarker, "");
        FakeAutostart autostart;
        c.arrange(autostart);
        std::vector<std::string> lines;

        apply_startup_markers([&] { return Result<fs::path>(folder); }, autostart,
                              [&](std::string_view line) { lines.emplace_back(line); });

        EXPECT_EQ(autostart.enabled, c.enabled);
        EXPECT_EQ(autostart.enable_calls, c.enable_calls);
        EXPECT_EQ(autostart.query_calls, c.query_calls);
        // No case may switch the entry off, whatever the markers say.
        EXPECT_EQ(autostart.disable_calls, 0);
        EXPECT_EQ(fs::exists(folder / kStartupInitializedMarker), c.initialized_after);
        EXPECT_EQ(fs::exists(folder / kStartupBackgroundMarker), c.background_after);
        // The content is checked just for markers that this start created.
        if (c.initialized_after && !c.initialized) {
            EXPECT_EQ(read_file_text(folder / kStartupInitializedMarker), "1");
        }
        if (c.background_after && !c.background) {
            EXPECT_EQ(read_file_text(folder / kStartupBackgroundMarker), "1");
        }
        // A failure gives exactly one line, without the injected error text such as "read-only".
        EXPECT_EQ(lines, c.failed ? std::vector<std::string>{"startup_initialization_failed"}
                                  : std::vector<std::string>{});
    }
}

TEST(StartupMarkers, DataFolderFailuresEndTheProcedureWithTheOneLine) {
    TempDir dir;
    // A regular file stands where the second case needs a parent folder, so creating the data
    // folder fails even though resolving it succeeds.
    write_file_text(dir / "file", "");
    const Result<fs::path> folders[] = {fail("no folder for XDG_DATA_HOME"), dir / "file" / "com.brolt.reference"};
    for (const Result<fs::path>& folder : folders) {
        FakeAutostart autostart;
        std::vector<std::string> lines;
        apply_startup_markers([&] { return folder; }, autostart, [&](std::string_view line) { lines.emplace_back(line); });
        EXPECT_EQ(lines, std::vector<std::string>{"startup_initialization_failed"});
        // Both counters must be zero: the folder steps come before any contact with the autostart
        // entry.
        EXPECT_EQ(autostart.enable_calls + autostart.query_calls, 0);
    }
}

TEST(StartupMarkers, FolderIsCreatedWithItsParents) {
    TempDir dir;
    const fs::path folder = dir / "a" / "b" / "com.brolt.reference";
    FakeAutostart autostart;
    // A reported line fails the test at once, so the markers are expected from a run without
    // errors.
    apply_startup_markers([&] { return Result<fs::path>(folder); }, autostart, [](std::string_view) { FAIL(); });
    EXPECT_TRUE(fs::exists(folder / kStartupInitializedMarker));
    EXPECT_TRUE(fs::exists(folder / kStartupBackgroundMarker));
}

}  // namespace
}  // namespace pw
