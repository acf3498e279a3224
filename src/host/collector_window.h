#pragma once
// What the collector's logic sees of its window: geometry in physical pixels,
// the shape, visibility, the stacking facts it judges topmost by, a native
// move, the pointer's buttons and a popup menu. Every call belongs to the
// main loop; tasks post their calls there and wait. The GTK/X11 backend lives
// in gtk/, a recording double in testing/.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"

namespace pw {

struct ScreenRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const ScreenRect&) const = default;
};

// A monitor's full area (not its work area) and its scale factor.
struct MonitorInfo {
    ScreenRect rect;
    double scale = 1.0;
    bool operator==(const MonitorInfo&) const = default;
};

// One rectangle of a window shape, window-relative, right and bottom exclusive.
struct ShapeRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    bool operator==(const ShapeRect&) const = default;
};

// A window above ours in the stacking order, topmost first from ours upward.
struct StackedWindow {
    bool visible = false;
    bool topmost = false;  // kept above ordinary windows
    bool cloaked = false;  // on another virtual desktop
};

struct StackingFacts {
    bool collector_topmost = false;
    std::vector<StackedWindow> above;  // nearest to ours first
};

struct CollectorMenuItem {
    std::string id;  // empty for a separator
    std::string text;
};

class CollectorWindow {
public:
    virtual ~CollectorWindow() = default;

    virtual bool exists() const = 0;
    // Builds the window (hidden) with the collector's properties.
    virtual Result<void> create() = 0;
    // The monitor that holds the window, when known.
    virtual std::optional<MonitorInfo> current_monitor() = 0;

    virtual Result<ScreenRect> outer_rect() = 0;
    virtual Result<double> scale_factor() = 0;
    virtual Result<std::vector<MonitorInfo>> monitors() = 0;
    virtual Result<void> set_rect(const ScreenRect& rect) = 0;
    // Cuts the window's visible and input area down to these rectangles.
    virtual Result<void> set_shape(const std::vector<ShapeRect>& rects) = 0;
    virtual Result<void> redraw() = 0;

    virtual Result<bool> is_visible() = 0;
    virtual void show() = 0;
    virtual void hide() = 0;
    // The client rectangle of the window in front (the active one), when
    // there is one that is visible and not the desktop's; any failing query
    // gives none.
    virtual std::optional<ScreenRect> front_window_rect() = 0;
    // None when the stacking cannot be read.
    virtual std::optional<StackingFacts> stacking() = 0;
    // Puts the window above ordinary windows again, never activating it.
    virtual void reassert_topmost() = 0;

    // Hands the window to the window manager's move loop at the pointer.
    virtual Result<void> begin_move_drag() = 0;
    virtual bool mouse_buttons_down() = 0;
    // Pops the menu up at the pointer; a choice arrives through `chosen`.
    virtual Result<void> popup_menu(const std::vector<CollectorMenuItem>& items,
                                    std::function<void(std::string id)> chosen) = 0;

    // Called on the main loop whenever the displays, the composition, the
    // scale, the theme or the power state (resume) change.
    virtual void on_display_change(std::function<void()> changed) = 0;
};

}  // namespace pw
