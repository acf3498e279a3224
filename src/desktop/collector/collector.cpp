/*
 * Places, shapes, shows and hides the collector window, and runs its drag and its menu.
 * set_enabled, drag and show_menu hand their window work to the main loop through on_main and wait
 * for it, so calling them on that loop would make it wait for itself. Window events, the menu and
 * the watchdog thread instead queue a visibility check, which decides whether the window shows.
 * The flags in CollectorState connect these paths; while dragging is set, other callers leave the
 * window's place and shape alone.
 */
#include "desktop/collector/collector.h"

#include <future>
#include <utility>

#include "desktop/collector/collector_geometry.h"
#include "desktop/desktop_commands.h"

namespace pw {
namespace {

// A task waits this long for the main loop before giving up: only a loop
// that has stopped takes so long.
constexpr std::chrono::seconds kMainLoopAnswerBound{30};

}  // namespace

Collector::Collector(std::shared_ptr<CollectorState> state, std::shared_ptr<CollectorWindow> window,
                     CollectorServices services)
    : state_(std::move(state)), window_(std::move(window)), services_(std::move(services)) {}

Collector::~Collector() {
    {
        // The flag changes under the mutex so the watchdog cannot miss the wake between testing it
        // and going to sleep. The join is needed because the thread uses this object.
        std::lock_guard lock(watchdog_mutex_);
        watchdog_stop_ = true;
    }
    watchdog_wake_.notify_all();
    if (watchdog_.joinable()) watchdog_.join();
}

template <class T>
Result<T> Collector::on_main(std::function<Result<T>()> work) {
    // Shared, because std::function needs a copyable callable and because the work may run after
    // the waiter has given up. A timeout does not cancel the work; it only drops the answer.
    auto promise = std::make_shared<std::promise<Result<T>>>();
    auto answer = promise->get_future();
    services_.post([promise, work = std::move(work)] { promise->set_value(work()); }, std::chrono::milliseconds(0));
    if (answer.wait_for(kMainLoopAnswerBound) != std::future_status::ready) {
        return fail("the window host did not answer");
    }
    return answer.get();
}

Result<void> Collector::create_window() {
    state_->expand_left = true;
    TRY(window_->create());
    // Placement is best effort: without a monitor or a rectangle the window stays where it was
    // created.
    if (auto monitor = window_->current_monitor()) {
        if (auto outer = window_->outer_rect()) {
            (void)window_->set_rect(collector_start_place(*monitor, outer->width, outer->height));
        }
    }
    TRY(apply_region(false, true, kCollectorWindowWidth, true));
    // Linux has no window procedure to replace: the backend reports display
    // changes itself once the window exists.
    std::weak_ptr<Collector> weak = weak_from_this();
    window_->on_display_change([weak] {
        if (auto self = weak.lock()) self->on_display_change();
    });
    schedule_visibility_check();
    return {};
}

Result<void> Collector::set_enabled(bool enabled, const std::string& canvas_name) {
    // Stored before the main loop is asked, so the visibility check queued there already sees the
    // new value.
    state_->enabled = enabled;
    {
        // The inner scope releases the lock before the wait below, so work on the main loop can
        // take it meanwhile.
        auto name = TRY(state_->canvas_name->lock(kPoisonedLock));
        *name = canvas_name;
    }
    return on_main<void>([this, enabled, canvas_name]() -> Result<void> {
        if (!window_->exists()) {
            // A disabled collector gets no window until it is first enabled.
            if (enabled) TRY(create_window());
            return {};
        }
        (void)services_.emit_to(kCollectorLabel, "collector-canvas", Json(canvas_name));
        schedule_visibility_check();
        return {};
    });
}

Result<bool> Collector::expand(bool expanded, std::optional<double> width) {
    // The width is kept even during a drag, where the layout is skipped, and the next layout uses
    // it.
    if (width) state_->width = clamp_collector_width(*width);
    if (state_->dragging) return state_->expand_left.load();
    return layout(expanded, false);
}

Result<void> Collector::refresh(std::optional<bool> settled) {
    // Recorded even when nothing can be drawn now; later shapes read it from the state.
    if (settled) state_->settled = *settled;
    if (state_->dragging || !window_->exists()) return {};
    TRY(apply_region(state_->expanded, state_->expand_left, collector_region_width(state_->width), state_->settled));
    return window_->redraw();
}

Result<void> Collector::set_settled(bool settled) {
    const bool before = state_->settled.exchange(settled);
    if (before == settled || state_->dragging || !window_->exists()) return {};
    return apply_region(state_->expanded, state_->expand_left, collector_region_width(state_->width), settled);
}

Result<bool> Collector::drag() {
    // The exchange lets one drag in at a time; a second call just answers with the current side.
    if (state_->dragging.exchange(true)) return state_->expand_left.load();
    // Clears the flag on every way out, including the early returns inside TRY. A flag left set
    // would block later layouts.
    struct ClearDragging {
        CollectorState& state;
        ~ClearDragging() { state.dragging = false; }
    } clear{*state_};

    // Collapses the window before it moves. layout is called directly because expand would turn
    // back at the dragging flag.
    TRY(on_main<bool>([this] { return layout(false, false); }));
    TRY(on_main<void>([this]() -> Result<void> {
        if (!window_->exists()) return fail(std::string(kCollectorUnavailable));
        return window_->begin_move_drag();
    }));
    bool released = false;
    // The wait happens off the main loop, which stays free to carry out the move. The limit keeps
    // a release that is never seen from holding the task forever.
    for (int i = 0; i < kReleasePollLimit && !released; ++i) {
        services_.sleep(kReleasePollPeriod);
        released = !TRY(on_main<bool>([this]() -> Result<bool> { return window_->mouse_buttons_down(); }));
    }
    // The button may still be down, so the window is not snapped to a place under the pointer.
    if (!released) return state_->expand_left.load();
    return on_main<bool>([this] { return layout(false, true); });
}

Result<void> Collector::show_menu(const CollectorMenuLabels& labels) {
    std::vector<CollectorMenuItem> items{{"collector-open", labels.open},
                                         {"collector-settings", labels.settings},
                                         {"collector-hide", labels.hide},
                                         {"", ""},
                                         {"collector-quit", labels.quit}};
    std::weak_ptr<Collector> weak = weak_from_this();
    return on_main<void>([this, items = std::move(items), weak]() -> Result<void> {
        if (!window_->exists()) return fail(std::string(kCollectorUnavailable));
        // The choice can arrive after this call has returned, when the collector may already be
        // gone.
        return window_->popup_menu(items, [weak](std::string id) {
            if (auto self = weak.lock()) self->handle_menu_event(id);
        });
    });
}

// Answers the side the window opens to. false also stands for no window or no plan, in which case
// nothing is changed.
Result<bool> Collector::layout(bool expanded, bool snap) {
    if (!window_->exists()) return false;
    const ScreenRect outer = TRY(window_->outer_rect());
    const double scale = TRY(window_->scale_factor());
    const std::vector<MonitorInfo> monitors = TRY(window_->monitors());
    const auto plan = plan_collector_layout(LayoutInput{outer, scale, state_->expand_left, snap}, monitors);
    if (!plan) return false;

    const double region_width = collector_region_width(state_->width);
    const bool same_rect = plan->rect == outer;
    // The width counts only when expanded: a new width on a collapsed window changes nothing
    // visible, so both window calls are skipped.
    if (same_rect && (!expanded || state_->applied_width == region_width) && expanded == state_->expanded &&
        plan->expand_left == state_->expand_left) {
        state_->expanded = expanded;
        state_->expand_left = plan->expand_left;
        return plan->expand_left;
    }
    // The move comes before the shape, because apply_region measures the window again and would
    // otherwise cut the shape for the old size.
    if (!same_rect) TRY(window_->set_rect(plan->rect));
    TRY(apply_region(expanded, plan->expand_left, region_width, state_->settled));
    // Recorded only after both calls succeeded, so a failed layout is not mistaken for an applied
    // one next time.
    state_->applied_width = static_cast<std::uint32_t>(region_width);
    state_->expanded = expanded;
    state_->expand_left = plan->expand_left;
    return plan->expand_left;
}

Result<void> Collector::apply_region(bool expanded, bool expand_left, double width, bool settled) {
    const ScreenRect outer = TRY(window_->outer_rect());
    const double scale = TRY(window_->scale_factor());
    return window_->set_shape(
        collector_region(RegionInput{outer.width, outer.height, scale, expanded, expand_left, width, settled}));
}

void Collector::refresh_window() {
    if (!window_->exists()) return;
    // Done before the dragging test: a dragged window is still raised, but its shape is left
    // alone.
    keep_topmost(true);
    if (state_->dragging) return;
    (void)apply_region(state_->expanded, state_->expand_left, collector_region_width(state_->width), state_->settled);
    (void)window_->redraw();
}

void Collector::schedule_visibility_check() {
    // However many requests arrive, one check is queued at a time.
    if (state_->check_pending.exchange(true)) return;
    std::weak_ptr<Collector> weak = weak_from_this();
    services_.post(
        [weak] {
            if (auto self = weak.lock()) self->update_visibility();
        },
        std::chrono::milliseconds(0));
}

// When the front window or the monitors cannot be read the answer is false, so missing facts do
// not hide the collector.
bool Collector::full_screen_in_front() {
    const std::optional<ScreenRect> front = window_->front_window_rect();
    if (!front) return false;
    const auto monitors = window_->monitors();
    if (!monitors) return false;
    const auto monitor = monitor_of_largest_overlap(*front, *monitors);
    return monitor && covers_monitor(*front, monitor->rect);
}

void Collector::update_visibility() {
    if (window_->exists()) {
        const bool wanted = state_->enabled && !full_screen_in_front();
        const Result<bool> visible = window_->is_visible();
        // An unreadable visibility counts as a mismatch, so the window is shown or hidden again.
        if (visible && *visible == wanted) {
            if (wanted) keep_topmost(false);
        } else if (wanted) {
            window_->show();
            refresh_window();
            keep_topmost(false);
        } else {
            window_->hide();
        }
    }
    // Cleared even when there is no window; otherwise each later request would take a check to be
    // queued already.
    state_->check_pending = false;
    ++state_->visibility_checks;
}

void Collector::keep_topmost(bool force) {
    const Result<bool> visible = window_->is_visible();
    if (!visible || !*visible) return;
    const std::int64_t now = services_.now_ms() + 1;
    if (!force) {
        // Without force, the window is raised only when the stacking facts and the time since the
        // last raise call for it.
        const auto facts = window_->stacking();
        if (!facts || !topmost_reassert_due(*facts, now, state_->last_topmost_assert)) return;
    }
    window_->reassert_topmost();
    state_->last_topmost_assert = now;
}

void Collector::on_main_window_event(std::string_view label, MainWindowEvent event) {
    if (label != "main" || event == MainWindowEvent::Other) return;
    schedule_visibility_check();
}

// The ids have to match those in show_menu; an unknown one does nothing.
void Collector::handle_menu_event(std::string_view id) {
    const auto emit_action = [this](const char* payload) {
        (void)services_.emit_to("main", "collector-action", Json(payload));
    };
    if (id == "collector-open") {
        services_.show_main_window();
    } else if (id == "collector-settings") {
        services_.show_main_window();
        emit_action("settings");
    } else if (id == "collector-hide") {
        // Set before the check is queued, since that check does the actual hiding. The main window
        // is then told about the change.
        state_->enabled = false;
        schedule_visibility_check();
        emit_action("hide");
    } else if (id == "collector-quit") {
        services_.request_quit();
    }
}

void Collector::on_display_change() {
    std::weak_ptr<Collector> weak = weak_from_this();
    const auto refresh_later = [weak] {
        if (auto self = weak.lock()) self->refresh_window();
    };
    // Each pass reads the geometry afresh, so the later one corrects whatever still changed after
    // the first.
    services_.post(refresh_later, std::chrono::milliseconds(0));
    services_.post(refresh_later, kDisplayChangeSecondRefresh);
}

void Collector::watchdog_round() {
    if (state_->enabled) schedule_visibility_check();
}

void Collector::start_watchdog() {
    if (watchdog_.joinable()) return;
    watchdog_ = std::thread([this] {
        std::unique_lock lock(watchdog_mutex_);
        for (;;) {
            // True only when stopping; a timeout gives false and leads to a round. The predicate
            // also keeps a spurious wake from ending the wait early.
            if (watchdog_wake_.wait_for(lock, kWatchdogPeriod, [this] { return watchdog_stop_; })) return;
            // Released during the round so the destructor can set the stop flag without waiting
            // for it.
            lock.unlock();
            watchdog_round();
            lock.lock();
        }
    });
}

}  // namespace pw
