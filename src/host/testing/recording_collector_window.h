/*
 * Stands in for a real window in tests by keeping its state in public fields. A test sets the
 * answer fields, hands the object to the code under test, then reads what the calls left in the
 * record fields. Operations that can be told to fail ask failure() first and return its text
 * before they change the window's state. The two stored callbacks let the test play the user or
 * the desktop afterwards.
 */
#pragma once
// A collector window that records what was asked of it: rectangles, shapes,
// shows and hides, re-assertions, drags and menus, with the answers a test
// sets (monitors, scale, stacking, full screen, buttons, failures).

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "host/collector_window.h"

namespace pw::testing {

class RecordingCollectorWindow final : public CollectorWindow {
public:
    // Answers.
    std::vector<MonitorInfo> monitor_list{MonitorInfo{{0, 0, 1920, 1080}, 1.0}};
    std::optional<MonitorInfo> monitor_at_creation = MonitorInfo{{0, 0, 1920, 1080}, 1.0};
    double scale = 1.0;
    ScreenRect rect{0, 0, 216, 48};
    bool visible = false;
    std::optional<ScreenRect> front_window;
    std::optional<StackingFacts> stacking_facts = StackingFacts{true, {}};
    // With 2 the next calls answer true, true, false. The counter drops on each call, below zero
    // as well, so assign it anew rather than adding to it.
    int buttons_down_for = 0;  // answers "down" this many more times
    // A failure text per operation name ("create", "set_rect", "set_shape", "drag", "menu", "outer_rect").
    std::map<std::string, std::string> failures;

    // Record.
    bool created = false;
    int create_calls = 0;
    std::vector<ScreenRect> rects_set;
    std::vector<std::vector<ShapeRect>> shapes;
    std::vector<std::string> visibility;  // "show" / "hide"
    int reasserts = 0;
    int redraws = 0;
    int drags = 0;
    std::vector<std::vector<CollectorMenuItem>> menus;
    // Set by a popup_menu() that succeeds; a test calls it with an item id to play the user's
    // choice.
    std::function<void(std::string)> menu_choice;
    // Holds what on_display_change() was given, so a test can announce a change by calling it.
    std::function<void()> display_changed;

    bool exists() const override { return created; }
    Result<void> create() override {
        // Counted before the failure check, so failed attempts count too, while `created` stays
        // false for them.
        ++create_calls;
        if (auto f = failure("create")) return *f;
        created = true;
        // Adding 0.5 before the cut to int rounds to the nearest pixel: at scale 1.1 the size is
        // 237.6 x 52.8 and becomes 238 x 53. The position is kept.
        rect = ScreenRect{rect.x, rect.y, static_cast<int>(216 * scale + 0.5), static_cast<int>(48 * scale + 0.5)};
        return {};
    }
    std::optional<MonitorInfo> current_monitor() override { return monitor_at_creation; }
    Result<ScreenRect> outer_rect() override {
        if (auto f = failure("outer_rect")) return *f;
        return rect;
    }
    Result<double> scale_factor() override { return scale; }
    Result<std::vector<MonitorInfo>> monitors() override { return monitor_list; }
    Result<void> set_rect(const ScreenRect& r) override {
        // A set failure leaves both `rect` and the record as they were, so rects_set lists
        // successful moves only.
        if (auto f = failure("set_rect")) return *f;
        rects_set.push_back(r);
        rect = r;
        return {};
    }
    Result<void> set_shape(const std::vector<ShapeRect>& rects) override {
        if (auto f = failure("set_shape")) return *f;
        shapes.push_back(rects);
        return {};
    }
    Result<void> redraw() override {
        ++redraws;
        return {};
    }
    Result<bool> is_visible() override { return visible; }
    void show() override {
        visible = true;
        // Each call is recorded, even when the window is already visible, so repeated shows can be
        // seen in a test.
        visibility.push_back("show");
    }
    void hide() override {
        visible = false;
        visibility.push_back("hide");
    }
    std::optional<ScreenRect> front_window_rect() override { return front_window; }
    std::optional<StackingFacts> stacking() override { return stacking_facts; }
    void reassert_topmost() override { ++reasserts; }
    Result<void> begin_move_drag() override {
        if (auto f = failure("drag")) return *f;
        ++drags;
        return {};
    }
    bool mouse_buttons_down() override { return buttons_down_for-- > 0; }
    Result<void> popup_menu(const std::vector<CollectorMenuItem>& items,
                            std::function<void(std::string id)> chosen) override {
        if (auto f = failure("menu")) return *f;
        menus.push_back(items);
        menu_choice = std::move(chosen);
        return {};
    }
    void on_display_change(std::function<void()> changed) override { display_changed = std::move(changed); }

private:
    // An empty result means the operation goes on. The error is returned without a value type, so
    // the same helper serves operations with different Result types. An entry stays in the map and
    // fails each later call until the test removes it.
    std::optional<tl::unexpected<Error>> failure(const std::string& op) const {
        auto it = failures.find(op);
        if (it == failures.end()) return std::nullopt;
        return fail(it->second);
    }
};

}  // namespace pw::testing
