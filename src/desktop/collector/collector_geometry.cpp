/*
 * Computes where the collector window goes, which pixels of it show and when it must be raised
 * again, from plain values and without touching a window. The layout plan always gives the window
 * its full width and decides which end the bubble sits at; the region then cuts the visible circle
 * or pill out of that window, so both must use the same side and scale. Sums of coordinates are
 * widened to 64 bits or double first, and results return to 32 bits through one saturating
 * conversion.
 */
#include "desktop/collector/collector_geometry.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace pw {

double round_half_away(double value) { return std::round(value); }

// The limits are tested before the cast because converting an out-of-range double to an integer is
// undefined behaviour.
std::int32_t to_i32(double value) {
    if (std::isnan(value)) return 0;
    constexpr double lo = std::numeric_limits<std::int32_t>::min();
    constexpr double hi = std::numeric_limits<std::int32_t>::max();
    if (value <= lo) return std::numeric_limits<std::int32_t>::min();
    if (value >= hi) return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(std::trunc(value));
}

// Infinities of either sign and not-a-number give the full 216, so minus infinity does not become
// the minimum. The result is at least 48, which leaves 0 free to mean that no width was requested.
std::uint32_t clamp_collector_width(double requested) {
    if (!std::isfinite(requested)) return static_cast<std::uint32_t>(kCollectorWindowWidth);
    return static_cast<std::uint32_t>(round_half_away(std::clamp(requested, kCollectorMinWidth, kCollectorWindowWidth)));
}

double collector_region_width(std::uint32_t stored_width) {
    if (stored_width == 0) return kCollectorWindowWidth;
    return std::min(kCollectorWindowWidth, std::max(kCollectorMinWidth, static_cast<double>(stored_width)));
}

// At scale 1 the offset of 236 leaves 20 pixels between a 216-wide window and the monitor's right
// edge: on a 1920-wide monitor x is 1684 and the window ends at 1900.
ScreenRect collector_start_place(const MonitorInfo& monitor, int width, int height) {
    const double s = monitor.scale;
    const std::int64_t x = std::int64_t(monitor.rect.x) + monitor.rect.width - to_i32(236 * s);
    const std::int64_t y = std::int64_t(monitor.rect.y) + to_i32(140 * s);
    return ScreenRect{to_i32(double(x)), to_i32(double(y)), width, height};
}

namespace {

// Zero inside the monitor; outside, only the axes on which the point lies beyond an edge count.
// The square orders distances just as the root would.
double distance_squared(const MonitorInfo& m, double cx, double cy) {
    const double mx = m.rect.x, my = m.rect.y, mw = m.rect.width, mh = m.rect.height;
    const double dx = std::max({0.0, mx - cx, cx - mx - mw});
    const double dy = std::max({0.0, my - cy, cy - my - mh});
    return dx * dx + dy * dy;
}

}  // namespace

std::optional<LayoutPlan> plan_collector_layout(const LayoutInput& input, const std::vector<MonitorInfo>& monitors) {
    if (monitors.empty()) return std::nullopt;
    const double s0 = input.scale;
    const double x0 = input.outer.x, y0 = input.outer.y, w0 = input.outer.width;
    // The layout follows the bubble, not the window: when expanded to the left, the bubble is at
    // the window's right end. The window's present scale applies here, the chosen monitor's scale
    // from there on.
    const double bx = input.expand_left ? x0 + w0 - round_half_away(kCollectorBubble * s0) : x0;
    const double cx = bx + 24 * s0, cy = y0 + 24 * s0;

    const MonitorInfo* chosen = &monitors.front();
    double best = distance_squared(*chosen, cx, cy);
    for (const MonitorInfo& m : monitors) {
        const double d = distance_squared(m, cx, cy);
        // Strictly less, so the earlier monitor wins a tie.
        if (d < best) best = d, chosen = &m;
    }
    const double s = chosen->scale;
    const double mx = chosen->rect.x, my = chosen->rect.y, mw = chosen->rect.width, mh = chosen->rect.height;
    const double b = round_half_away(kCollectorBubble * s);
    // The outer max keeps the range valid on a monitor narrower than the bubble.
    const double xmax = std::max(mx, mx + mw - b);
    double px = std::min(xmax, std::max(mx, bx));
    if (input.snap) {
        if (px - mx <= 24 * s) {
            px = mx;
        } else if (xmax - px <= 24 * s) {
            px = xmax;
        }
    }
    // The side depends on the bubble's centre after clamping and snapping; exactly on the middle
    // line it expands to the right.
    const bool expand_left = px + b / 2 > mx + mw / 2;
    // Moving the window left by this offset keeps the bubble at px. At scale 2 it is 432 - 96 =
    // 336.
    const double v = expand_left ? std::max(0.0, round_half_away(kCollectorWindowWidth * s) - b) : 0;
    const double ymax = std::max(my, my + mh - b);
    const double py = std::min(ymax, std::max(my, y0));
    return LayoutPlan{ScreenRect{to_i32(round_half_away(px - v)), to_i32(round_half_away(py)),
                                 to_i32(round_half_away(kCollectorWindowWidth * s)), to_i32(b)},
                      expand_left};
}

namespace {

ShapeRect plain_rectangle(const RegionInput& in) {
    const double W = in.width;
    const double c = std::min(round_half_away(kCollectorBubble * in.scale), W);
    double width = c;
    if (in.expanded) width = std::min(std::max(round_half_away(in.region_width * in.scale), c), W);
    if (in.expand_left) return ShapeRect{to_i32(std::max(0.0, W - width)), 0, in.width, in.height};
    return ShapeRect{0, 0, to_i32(width), in.height};
}

}  // namespace

// Builds the pill in logical pixels, mirrors it if needed, scales it, then scans it row by row.
// Collapsed it is a 42-pixel circle from 3 to 45 within the 48-pixel bubble.
std::vector<ShapeRect> collector_region(const RegionInput& in) {
    const double s = in.scale;
    const double Wl = in.width / s;
    double left = 3, right = 45;
    if (in.expanded) {
        // N 216 ends at 203, or 215 while not settled. N 48 falls back to 42 + 3 = 45, the same
        // circle as when collapsed.
        right = std::max(in.region_width - 16, 42.0) + 3;
        left = 3;
        if (!in.settled) right += 12, left = 1;
    }
    if (!std::isnan(Wl)) right = std::min(right, Wl);
    if (in.expand_left) {
        const double mirrored_left = Wl - right;
        right = Wl - left;
        left = mirrored_left;
    }
    const double top = (in.height / s - 42) / 2, bottom = top + 42;
    // The extra pixel on each side is physical, added after scaling: at scale 2 the circle spans 3
    // * 2 - 1 = 5 to 45 * 2 + 1 = 91.
    const double L = left * s - 1, R = right * s + 1, T = top * s - 1, B = bottom * s + 1;
    const double r = std::min((B - T) / 2, (R - L) / 2);
    // Written as a negation so that a not-a-number radius also takes the fallback.
    if (!(r > 0)) return {plain_rectangle(in)};
    const int ys = std::max(0, to_i32(std::floor(T)));
    const int ye = std::min(in.height, to_i32(std::ceil(B)));
    if (ys >= ye) return {plain_rectangle(in)};
    const double cyt = T + r, cyb = B - r, cxl = L + r, cxr = R - r;

    std::vector<ShapeRect> rects;
    for (int y = ys; y < ye; ++y) {
        // Distance from the arc's centre line to the row's nearer edge, zero between the two
        // centres. With r 22 and centre 24, row 2 gives d 21 and e about 6.56, so the span is 17
        // to 31 after rounding outward.
        const double d = std::max({0.0, cyt - (y + 1), y - cyb});
        if (d >= r) continue;
        const double e = std::sqrt(r * r - d * d);
        const int xs = std::max(0, to_i32(std::floor(cxl - e)));
        const int xe = std::min(in.width, to_i32(std::ceil(cxr + e)));
        if (xs >= xe) continue;
        // Only a directly adjoining row with the same span extends the last rectangle.
        if (!rects.empty() && rects.back().left == xs && rects.back().right == xe && rects.back().bottom == y) {
            rects.back().bottom = y + 1;
        } else {
            rects.push_back(ShapeRect{xs, y, xe, y + 1});
        }
    }
    if (rects.empty()) return {plain_rectangle(in)};
    return rects;
}

std::optional<MonitorInfo> monitor_of_largest_overlap(const ScreenRect& window,
                                                     const std::vector<MonitorInfo>& monitors) {
    const auto overlap = [&](const ScreenRect& m) -> std::int64_t {
        const std::int64_t w = std::min(std::int64_t(window.x) + window.width, std::int64_t(m.x) + m.width) -
                               std::max<std::int64_t>(window.x, m.x);
        const std::int64_t h = std::min(std::int64_t(window.y) + window.height, std::int64_t(m.y) + m.height) -
                               std::max<std::int64_t>(window.y, m.y);
        // Both sides must be positive: two negative ones would multiply to a positive area for a
        // monitor that lies apart.
        return w > 0 && h > 0 ? w * h : 0;
    };
    std::optional<MonitorInfo> best;
    std::int64_t most = 0;
    for (const MonitorInfo& m : monitors) {
        const std::int64_t o = overlap(m.rect);
        if (o > most) most = o, best = m;
    }
    return best;
}

bool covers_monitor(const ScreenRect& client, const ScreenRect& monitor) {
    // Without this test an empty client would cover an empty monitor at the same place.
    if (client.width <= 0 || client.height <= 0 || monitor.width <= 0 || monitor.height <= 0) return false;
    const std::int64_t cr = std::int64_t(client.x) + client.width, cb = std::int64_t(client.y) + client.height;
    const std::int64_t mr = std::int64_t(monitor.x) + monitor.width, mb = std::int64_t(monitor.y) + monitor.height;
    return client.x <= monitor.x && client.y <= monitor.y && cr >= mr && cb >= mb;
}

bool topmost_reassert_due(const StackingFacts& facts, std::int64_t now_ms, std::int64_t last_assert_ms) {
    bool ordinary_above = false;
    std::size_t walked = 0;
    for (const StackedWindow& w : facts.above) {
        if (++walked > kStackingWalkLimit) break;
        if (w.visible && !w.topmost && !w.cloaked) {
            ordinary_above = true;
            break;
        }
    }
    if (facts.collector_topmost && !ordinary_above) return false;
    // Zero marks that nothing was asserted yet and skips the wait.
    return last_assert_ms == 0 || now_ms - last_assert_ms >= kTopmostAssertInterval;
}

}  // namespace pw
