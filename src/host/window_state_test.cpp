/*
 * Covers saving and loading through a real temporary folder, the leniency towards bad input, and
 * the fitting to a work area. The fitting cases are a table with one kind of misplacement each.
 */
#include "host/window_state.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

namespace pw {
namespace {
namespace fs = std::filesystem;

TEST(WindowState, RoundTripsThroughTheFileAndNeverKeepsTheCollector) {
    char tmpl[] = "/tmp/pw-state-XXXXXX";
    // mkdtemp writes the final name into its argument, so the template has to be a writable array.
    fs::path dir = mkdtemp(tmpl);
    WindowStates states;
    states["main"] = {10, -20, 1440, 960, true, false};
    states["collector"] = {1, 2, 3, 4, false, false};
    ASSERT_TRUE(save_window_states(dir / ".window-state.json", states));
    auto loaded = load_window_states(dir / ".window-state.json");
    ASSERT_TRUE(loaded);
    ASSERT_EQ(loaded->size(), 1u);
    EXPECT_EQ(loaded->at("main"), (WindowGeometry{10, -20, 1440, 960, true, false}));
    // The temporary name must be gone after a successful save, since the rename turned it into the
    // real file.
    EXPECT_FALSE(fs::exists(dir / ".window-state.json.tmp"));
    fs::remove_all(dir);
}

TEST(WindowState, DamagedInputReadsAsNothing) {
    // Besides broken JSON, the list holds well-formed entries that must be dropped one by one: a
    // zero width, a width given as text, one written as a float, and the label that is not kept.
    for (const char* text : {"", "{", "[]", "null", "{\"main\": 3}",
                             "{\"main\": {\"x\": 0, \"y\": 0, \"width\": 0, \"height\": 10}}",
                             "{\"main\": {\"x\": 0, \"y\": 0, \"width\": \"800\", \"height\": 600}}",
                             "{\"main\": {\"x\": 0, \"y\": 0, \"width\": 1e12, \"height\": 600}}",
                             "{\"collector\": {\"x\": 0, \"y\": 0, \"width\": 10, \"height\": 10}}"}) {
        EXPECT_TRUE(parse_window_states(text).empty()) << text;
    }
    // value() also shows that a missing file is a success with no entries, not an error.
    EXPECT_TRUE(load_window_states("/nonexistent/.window-state.json").value().empty());
}

TEST(WindowState, FitToWorkArea) {
    const Rect area{0, 0, 1920, 1080};
    struct Case {
        const char* name;
        WindowGeometry saved;
        WindowGeometry expected;
    };
    // The minimum size is 960 x 640 in all these cases. "Off to the right" ends at 1872 and "off
    // to the left" at -1392, each with a 48 pixel strip left on the area; the size stays untouched
    // there.
    const Case cases[] = {
        {"fits", {100, 100, 1440, 960}, {100, 100, 1440, 960}},
        {"below minimum", {100, 100, 500, 300}, {100, 100, 960, 640}},
        {"larger than the screen", {0, 0, 4000, 3000}, {0, 0, 1920, 1080}},
        {"off to the right", {5000, 100, 1440, 960}, {1920 - 48, 100, 1440, 960}},
        {"off to the left", {-5000, 100, 1440, 960}, {-1440 + 48, 100, 1440, 960}},
        {"title above the screen", {100, -500, 1440, 960}, {100, 0, 1440, 960}},
        {"below the screen", {100, 3000, 1440, 960}, {100, 1080 - 48, 1440, 960}},
    };
    for (const Case& c : cases) EXPECT_EQ(fit_to_work_area(c.saved, area, 960, 640), c.expected) << c.name;
    // A screen smaller than the minimum still gets the minimum size.
    EXPECT_EQ(fit_to_work_area({0, 0, 1440, 960}, {0, 0, 800, 600}, 960, 640).width, 960);
}

}  // namespace
}  // namespace pw
