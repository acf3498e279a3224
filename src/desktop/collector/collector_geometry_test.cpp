/*
 * Pins the collector's geometry with tables of hand-computed results, mostly on either side of a
 * threshold. The cases go from number conversion through the start place, shape and layout to the
 * full-screen and topmost decisions. Small helpers build monitors and windows from a bubble
 * position and look up one row of a shape, so that expectations can be stated in terms of the
 * bubble.
 */
#include "desktop/collector/collector_geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace pw {
namespace {

// The halves case 100.5 and its neighbour 100.4 fix the rounding. Minus infinity must give 216
// rather than the minimum 48, because non-finite values are caught before the clamp.
TEST(CollectorWidth, ClampsAndRoundsHalvesAwayFromZero) {
    const struct {
        double requested;
        std::uint32_t stored;
    } cases[] = {{10, 48}, {300, 216}, {100.5, 101}, {100.4, 100}, {48, 48}, {216, 216},
                 {std::numeric_limits<double>::infinity(), 216}, {-std::numeric_limits<double>::infinity(), 216},
                 {std::nan(""), 216}};
    for (const auto& c : cases) EXPECT_EQ(clamp_collector_width(c.requested), c.stored) << c.requested;
}

// 0 stands for no request and gives the full width, while 30 is a real but too small value and is
// raised to 48.
TEST(CollectorWidth, RegionWidthRule) {
    EXPECT_EQ(collector_region_width(0), 216);
    EXPECT_EQ(collector_region_width(30), 48);
    EXPECT_EQ(collector_region_width(105), 105);
    EXPECT_EQ(collector_region_width(400), 216);
}

TEST(CollectorConversion, TruncatesAndSaturates) {
    EXPECT_EQ(to_i32(2.9), 2);
    EXPECT_EQ(to_i32(-2.9), -2);
    EXPECT_EQ(to_i32(1e12), std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ(to_i32(-1e12), std::numeric_limits<std::int32_t>::min());
    EXPECT_EQ(to_i32(std::nan("")), 0);
    EXPECT_EQ(round_half_away(-2.5), -3);
}

TEST(CollectorStartPlace, RightEdgeAndBelowTopByScale) {
    EXPECT_EQ(collector_start_place({{0, 0, 1920, 1080}, 1}, 216, 48), (ScreenRect{1684, 140, 216, 48}));
    // The monitor's own origin counts: x is 1920 + 3840 - 472 = 5288 and y is 100 + 280 = 380.
    EXPECT_EQ(collector_start_place({{1920, 100, 3840, 2160}, 2}, 432, 96), (ScreenRect{5288, 380, 432, 96}));
    // 236 × 1.25 = 295 and 140 × 1.25 = 175 exactly; 1.1 truncates 259.6 and 154.
    EXPECT_EQ(collector_start_place({{0, 0, 1000, 800}, 1.1}, 238, 53), (ScreenRect{741, 154, 238, 53}));
}

// The span of the shape's row y, or {0, 0} when the row is not in it.
std::pair<int, int> span_at(const std::vector<ShapeRect>& rects, int y) {
    // The first match is enough, since the shape's rectangles do not share rows.
    for (const ShapeRect& r : rects) {
        if (y >= r.top && y < r.bottom) return {r.left, r.right};
    }
    return {0, 0};
}

TEST(CollectorRegion, CircleAndPillSpans) {
    // The inputs are positional: width, height, scale, expanded, expand_left, region width,
    // settled. Settled at N 216, the pill runs from 3 to 203 and grows by a pixel to 2 and 204;
    // mirrored in 216 it becomes 12 to 214. Not settled, it runs from 1 to 215 and so fills 0 to
    // 216.
    const struct {
        const char* name;
        RegionInput input;
        int middle_row;
        std::pair<int, int> middle_span;
        int first_row, end_row;
    } cases[] = {
        {"collapsed", {216, 48, 1, false, false, 216, true}, 24, {2, 46}, 2, 46},
        {"collapsed, expand-left", {216, 48, 1, false, true, 216, true}, 24, {170, 214}, 2, 46},
        {"expanded settled", {216, 48, 1, true, false, 216, true}, 24, {2, 204}, 2, 46},
        {"expanded not settled", {216, 48, 1, true, false, 216, false}, 24, {0, 216}, 2, 46},
        {"expanded to the left", {216, 48, 1, true, true, 216, true}, 24, {12, 214}, 2, 46},
        {"expanded with N 48 is the circle", {216, 48, 1, true, false, 48, true}, 24, {2, 46}, 2, 46},
        {"scale 2", {432, 96, 2, false, false, 216, true}, 48, {5, 91}, 5, 91},
    };
    for (const auto& c : cases) {
        const auto rects = collector_region(c.input);
        EXPECT_EQ(span_at(rects, c.middle_row), c.middle_span) << c.name;
        // The first and last rows follow from the height: 42 centred in 48 runs from 3 to 45, and
        // the added pixel makes it 2 to 46.
        EXPECT_EQ(rects.front().top, c.first_row) << c.name;
        EXPECT_EQ(rects.back().bottom, c.end_row) << c.name;
        for (std::size_t i = 1; i < rects.size(); ++i) {
            // Rows follow each other, and a row with the same span as the one above extends it.
            EXPECT_EQ(rects[i].top, rects[i - 1].bottom) << c.name;
            EXPECT_FALSE(rects[i].left == rects[i - 1].left && rects[i].right == rects[i - 1].right) << c.name;
        }
    }
}

TEST(CollectorRegion, CircleRowsNarrowTowardTopAndBottom) {
    const auto rects = collector_region({216, 48, 1, false, false, 216, true});
    // Rows 2 and 45 are the outermost rows of the circle, both 21 pixels from the centre line at
    // 24, so their spans must be equal: 17 to 31.
    const auto top = span_at(rects, 2), middle = span_at(rects, 24), bottom = span_at(rects, 45);
    EXPECT_GT(top.first, middle.first);
    EXPECT_LT(top.second, middle.second);
    EXPECT_EQ(top, bottom);
    EXPECT_EQ(top.first + top.second, 48);  // symmetric around x = 24
}

TEST(CollectorRegion, FallsBackToTheRectangle) {
    // No rows inside a window of no height; no radius in a window of no width.
    EXPECT_EQ(collector_region({216, 0, 1, false, false, 216, true}), (std::vector<ShapeRect>{{0, 0, 48, 0}}));
    // Expanded to the left, the fallback keeps the right edge and starts at 216 - 100 = 116.
    EXPECT_EQ(collector_region({216, 0, 1, true, true, 100, true}), (std::vector<ShapeRect>{{116, 0, 216, 0}}));
    EXPECT_EQ(collector_region({0, 48, 1, false, false, 216, true}), (std::vector<ShapeRect>{{0, 0, 0, 48}}));
}

MonitorInfo monitor(int x, int y, int w, int h, double s = 1) { return MonitorInfo{{x, y, w, h}, s}; }

// The window rectangle for a bubble whose left edge is at bx.
ScreenRect window_for_bubble(int bx, int y, bool expand_left, double s = 1) {
    // Rounds width and bubble separately, as the layout does, so that the rectangles can be
    // compared exactly at other scales.
    const int w = static_cast<int>(std::round(216 * s)), b = static_cast<int>(std::round(48 * s));
    // Expanded to the left, the window starts w - b before the bubble, 168 pixels at scale 1.
    return ScreenRect{expand_left ? bx - (w - b) : bx, y, w, b};
}

TEST(CollectorLayout, SnapsWithinTwentyFourPixelsOfAnEdge) {
    const std::vector<MonitorInfo> one{monitor(0, 0, 1920, 1080)};
    // The rightmost bubble place is 1920 - 48 = 1872. From 1852 it is 20 away and snaps; from 1842
    // it is 30 away and stays. The rows at -40 and 1900 have snap off and show that clamping to
    // the monitor happens regardless.
    const struct {
        int bubble_x;
        bool snap;
        int placed_bubble_x;
        bool expand_left;
    } cases[] = {{20, true, 0, false},     {30, true, 30, false},      {20, false, 20, false},
                 {1852, true, 1872, true}, {1842, true, 1842, true},   {-40, false, 0, false},
                 {1900, false, 1872, true}};
    for (const auto& c : cases) {
        // The window starts on the side its bubble position implies, so the right-hand rows also
        // check that the bubble is found again from the window's right end.
        const bool started_left = c.bubble_x > 960;
        const auto plan = plan_collector_layout({window_for_bubble(c.bubble_x, 300, started_left), 1, started_left, c.snap}, one);
        ASSERT_TRUE(plan);
        EXPECT_EQ(plan->expand_left, c.expand_left) << c.bubble_x;
        EXPECT_EQ(plan->rect, window_for_bubble(c.placed_bubble_x, 300, c.expand_left)) << c.bubble_x;
    }
}

TEST(CollectorLayout, MiddleLineExpandsToTheRight) {
    const std::vector<MonitorInfo> one{monitor(0, 0, 1920, 1080)};
    // The bubble's centre is at 936 + 24 = 960, exactly the middle, which is not past it; one
    // pixel more tips it to the left.
    EXPECT_FALSE(plan_collector_layout({window_for_bubble(936, 0, false), 1, false, false}, one)->expand_left);
    EXPECT_TRUE(plan_collector_layout({window_for_bubble(937, 0, false), 1, false, false}, one)->expand_left);
}

TEST(CollectorLayout, NearestMonitorAndTiesKeepTheEarlierOne) {
    const MonitorInfo a = monitor(0, 0, 1000, 1000), b = monitor(1100, 0, 1000, 1000);
    // Bubble centres at x 1040 (nearer a), 1050 (a tie) and 1060 (nearer b).
    const auto placed_on = [](std::vector<MonitorInfo> monitors, int bx) {
        const auto plan = plan_collector_layout({window_for_bubble(bx, 500, false), 1, false, false}, monitors);
        // Recovers the bubble's left edge from the plan, since the window's x alone depends on the
        // side chosen.
        const int bubble = plan->expand_left ? plan->rect.x + plan->rect.width - 48 : plan->rect.x;
        return bubble;
    };
    // Between the monitors the bubble is pulled to the nearer edge: 1000 - 48 = 952 on a, 1100 on
    // b. The tie at 1026 is run in both orders to show that list order decides it.
    EXPECT_EQ(placed_on({a, b}, 1016), 952);
    EXPECT_EQ(placed_on({a, b}, 1026), 952);
    EXPECT_EQ(placed_on({b, a}, 1026), 1100);
    EXPECT_EQ(placed_on({a, b}, 1036), 1100);
    EXPECT_FALSE(plan_collector_layout({window_for_bubble(0, 0, false), 1, false, false}, {}));
}

TEST(CollectorLayout, TakesTheMonitorsScaleAndKeepsItVertically) {
    const std::vector<MonitorInfo> two{monitor(0, 0, 1920, 1080), monitor(1920, 0, 3840, 2160, 2)};
    // The window still has scale 1 while the monitor has scale 2, so it must be resized to 432 by
    // 96. Its y of 2150 is limited to 2160 - 96 = 2064.
    const auto plan = plan_collector_layout({window_for_bubble(2000, 2150, false), 1, false, false}, two);
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->rect, (ScreenRect{2000, 2064, 432, 96}));
    EXPECT_FALSE(plan->expand_left);
    // The same bubble at the right of that monitor: the offset is 432 − 96.
    const auto right = plan_collector_layout({window_for_bubble(5700, -30, false), 1, false, true}, two);
    // The bubble is clamped from 5700 to 5760 - 96 = 5664, and y is raised from -30 to 0.
    EXPECT_EQ(right->rect, (ScreenRect{5664 - 336, 0, 432, 96}));
}

TEST(CollectorFullScreen, CoversOnAllFourSides) {
    const ScreenRect m{0, 0, 1920, 1080};
    EXPECT_TRUE(covers_monitor({0, 0, 1920, 1080}, m));
    EXPECT_TRUE(covers_monitor({-5, -5, 1930, 1090}, m));
    EXPECT_FALSE(covers_monitor({0, 30, 1920, 1050}, m));  // maximised below a panel
    EXPECT_FALSE(covers_monitor({0, 0, 1920, 1040}, m));   // maximised above a taskbar
    EXPECT_FALSE(covers_monitor({0, 0, 0, 0}, {0, 0, 0, 0}));
}

TEST(CollectorFullScreen, MonitorOfLargestOverlap) {
    const std::vector<MonitorInfo> two{monitor(0, 0, 1920, 1080), monitor(1920, 0, 1920, 1080, 2)};
    // The window has 120 of its columns on the first monitor and 280 on the second; in the next
    // case it has 200 on each.
    EXPECT_EQ(monitor_of_largest_overlap({1800, 0, 400, 300}, two), two[1]);
    EXPECT_EQ(monitor_of_largest_overlap({1720, 0, 400, 300}, two), two[0]) << "equal overlap: the first";
    EXPECT_EQ(monitor_of_largest_overlap({5000, 0, 10, 10}, two), std::nullopt);
}

TEST(CollectorTopmost, WalkDecidesAndOncePerSecond) {
    // The other three windows each differ from the ordinary one in a single flag, so their rows
    // show that this flag alone keeps a window from counting.
    const StackedWindow ordinary{true, false, false}, tool{true, true, false}, cloaked{true, false, true},
        hidden{false, false, false};
    // The last two rows straddle the interval: 5000 - 4001 = 999 ms is too soon, 1000 ms is
    // enough. Where last is 0, nothing was asserted before and no wait applies.
    const struct {
        const char* name;
        StackingFacts facts;
        std::int64_t now, last;
        bool due;
    } cases[] = {
        {"nothing above", {true, {}}, 5000, 0, false},
        {"a topmost tool window above", {true, {tool}}, 5000, 0, false},
        {"a cloaked and a hidden window above", {true, {cloaked, hidden}}, 5000, 0, false},
        {"an ordinary window above", {true, {tool, ordinary}}, 5000, 0, true},
        {"lost its own topmost state", {false, {}}, 5000, 0, true},
        {"within a second of the last", {true, {ordinary}}, 5000, 4001, false},
        {"a second after the last", {true, {ordinary}}, 5000, 4000, true},
    };
    for (const auto& c : cases) EXPECT_EQ(topmost_reassert_due(c.facts, c.now, c.last), c.due) << c.name;

    // The ordinary window is the 513th, one past the limit, so the walk ends before it is seen.
    StackingFacts deep{true, std::vector<StackedWindow>(kStackingWalkLimit, hidden)};
    deep.above.push_back(ordinary);
    EXPECT_FALSE(topmost_reassert_due(deep, 5000, 0)) << "the walk stops after 512 windows";
}

}  // namespace
}  // namespace pw
