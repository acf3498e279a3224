#pragma once
// The collector window's arithmetic in physical pixels: the requested width,
// the start place, the layout (nearest monitor, edge snap, side, offset), the
// shape's rectangles, the full-screen cover test and the topmost judgement.
// Pure functions, so every rounding rule is pinned by a table.

#include <cstdint>
#include <optional>
#include <vector>

#include "host/collector_window.h"

namespace pw {

inline constexpr double kCollectorWindowWidth = 216;  // logical pixels
inline constexpr double kCollectorBubble = 48;
inline constexpr double kCollectorMinWidth = 48;

// Nearest integer, halves away from zero.
double round_half_away(double value);
// Toward zero, saturating at the 32-bit limits; not-a-number gives 0.
std::int32_t to_i32(double value);

// The width `desktop_collector_expand` stores for a requested one.
std::uint32_t clamp_collector_width(double requested);
// The shape's width N in logical pixels for the stored width (0: not yet requested).
double collector_region_width(std::uint32_t stored_width);

// Where a new window goes on its monitor.
ScreenRect collector_start_place(const MonitorInfo& monitor, int width, int height);

struct LayoutInput {
    ScreenRect outer;  // the window's present outer rectangle
    double scale = 1;  // its present scale factor
    bool expand_left = false;
    bool snap = false;
};

struct LayoutPlan {
    ScreenRect rect;
    bool expand_left = false;
};

// None when there is no monitor.
std::optional<LayoutPlan> plan_collector_layout(const LayoutInput& input, const std::vector<MonitorInfo>& monitors);

struct RegionInput {
    int width = 0;   // the window's physical size
    int height = 0;
    double scale = 1;
    bool expanded = false;
    bool expand_left = false;
    double region_width = kCollectorWindowWidth;  // N, logical
    bool settled = true;
};

// The shape as row spans merged downward; the plain rectangle when the pill
// has no rows.
std::vector<ShapeRect> collector_region(const RegionInput& input);

// The monitor a window lies on: the one it overlaps most (the first of
// equals); none when it overlaps none.
std::optional<MonitorInfo> monitor_of_largest_overlap(const ScreenRect& window, const std::vector<MonitorInfo>& monitors);

// The client rectangle covers the monitor on all four sides; empty ones never do.
bool covers_monitor(const ScreenRect& client, const ScreenRect& monitor);

inline constexpr std::size_t kStackingWalkLimit = 512;
inline constexpr std::int64_t kTopmostAssertInterval = 1000;  // ms

// Whether a non-forced re-assertion is due: the collector lost its topmost
// state or a visible, uncloaked ordinary window lies above it, and the last
// re-assertion lies at least a second back (0: never).
bool topmost_reassert_due(const StackingFacts& facts, std::int64_t now_ms, std::int64_t last_assert_ms);

}  // namespace pw
