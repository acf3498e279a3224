#pragma once
// The collector window's owner: it creates the window on the first request,
// lays it out, shapes it, shows and hides it around full-screen programs,
// keeps it above other windows, drags it natively and shows its menu. Methods
// marked "task" run on the blocking pool and reach the window by posting to
// the main loop and waiting; all others run on the main loop.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "core/json.h"
#include "core/result.h"
#include "desktop/collector/collector_state.h"
#include "host/collector_window.h"

namespace pw {

inline constexpr std::string_view kCollectorLabel = "collector";
inline constexpr std::string_view kCollectorUnavailable = "Collector is unavailable";
inline constexpr std::chrono::milliseconds kWatchdogPeriod{300};
inline constexpr std::chrono::milliseconds kDisplayChangeSecondRefresh{1500};
inline constexpr std::chrono::milliseconds kReleasePollPeriod{50};
inline constexpr int kReleasePollLimit = 2400;

enum class MainWindowEvent { Resized, FocusIn, FocusOut, Other };

struct CollectorServices {
    // Thread-safe: runs the work on the main loop after the delay (never at once).
    std::function<void(std::function<void()>, std::chrono::milliseconds)> post;
    // Milliseconds on a steady clock since the process started.
    std::function<std::int64_t()> now_ms;
    // A task's pause between two looks at the mouse buttons.
    std::function<void(std::chrono::milliseconds)> sleep;
    std::function<Result<void>(std::string_view label, std::string_view event, const Json& payload)> emit_to;
    std::function<void()> show_main_window;
    std::function<void()> request_quit;
};

struct CollectorMenuLabels {
    std::string open, settings, hide, quit;
};

class Collector : public std::enable_shared_from_this<Collector> {
public:
    Collector(std::shared_ptr<CollectorState> state, std::shared_ptr<CollectorWindow> window,
              CollectorServices services);
    ~Collector();
    Collector(const Collector&) = delete;
    Collector& operator=(const Collector&) = delete;

    CollectorState& state() { return *state_; }

    // The commands.
    Result<void> set_enabled(bool enabled, const std::string& canvas_name);  // task
    Result<bool> expand(bool expanded, std::optional<double> width);
    Result<void> refresh(std::optional<bool> settled);
    Result<void> set_settled(bool settled);
    Result<bool> drag();  // task
    Result<void> show_menu(const CollectorMenuLabels& labels);  // task

    Result<bool> layout(bool expanded, bool snap);
    Result<void> apply_region(bool expanded, bool expand_left, double width, bool settled);
    void refresh_window();
    // Thread-safe; at most one check is queued at a time.
    void schedule_visibility_check();
    void update_visibility();
    void keep_topmost(bool force);
    void on_main_window_event(std::string_view label, MainWindowEvent event);
    void handle_menu_event(std::string_view id);
    // A display, scale, theme or power change: refresh now and once more later.
    void on_display_change();

    // The watchdog's one round, and its thread (started once, stopped by the
    // destructor).
    void watchdog_round();
    void start_watchdog();

private:
    // Runs `work` on the main loop and waits for it (task side).
    template <class T>
    Result<T> on_main(std::function<Result<T>()> work);
    Result<void> create_window();
    bool full_screen_in_front();

    std::shared_ptr<CollectorState> state_;
    std::shared_ptr<CollectorWindow> window_;
    CollectorServices services_;
    std::mutex watchdog_mutex_;
    std::condition_variable watchdog_wake_;
    bool watchdog_stop_ = false;
    std::thread watchdog_;
};

}  // namespace pw
