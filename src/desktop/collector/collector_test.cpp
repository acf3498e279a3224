/*
 * Drives a Collector against a recording window and a clock moved by hand, so that timing, threads
 * and window calls are checked without a display. Calls that need the main loop served meanwhile
 * go through as_task, which puts them on a second thread while the test thread drains the queue.
 * Calls made directly on the test thread stand for main-loop code; what they post stays queued
 * until run_due or advance. The fixture and the Collector share one CollectorState, so a test sets
 * its flags by hand to begin in a given situation.
 */
#include "desktop/collector/collector.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <deque>
#include <mutex>
#include <thread>

#include "commands/testing/dispatch_fixture.h"
#include "desktop/collector/collector_commands.h"
#include "desktop/collector/collector_geometry.h"
#include "host/testing/recording_collector_window.h"

namespace pw {
namespace {

using testing::RecordingCollectorWindow;

// A main loop with a clock that moves only when the test says so.
class FakeLoop {
public:
    // Called from the test thread and from task threads alike, hence the lock. The delay becomes
    // an absolute due time on the fake clock at once; posted_ counts all posts so far and does not
    // fall when work runs.
    void post(std::function<void()> work, std::chrono::milliseconds delay) {
        std::lock_guard lock(mutex_);
        queue_.push_back({now_ + delay.count(), std::move(work)});
        ++posted_;
    }
    // Runs what is due now, including what that work posts without delay.
    void run_due() {
        // Each turn takes one item, the first due in posting order rather than the one due
        // earliest, and searches afresh because the work may have changed the queue. Work that
        // keeps posting itself without delay would never let this loop end.
        for (;;) {
            std::function<void()> work;
            {
                std::lock_guard lock(mutex_);
                auto it = std::find_if(queue_.begin(), queue_.end(), [&](const Item& i) { return i.due <= now_; });
                if (it == queue_.end()) return;
                work = std::move(it->work);
                queue_.erase(it);
            }
            // Runs with the mutex released: the work may call post or now, and locking a
            // std::mutex twice on one thread is undefined.
            work();
        }
    }
    // The clock jumps in one step before anything runs. After advance(1000), work that was due at
    // 500 reads the time as 1000 later, and a delay it posts counts from there.
    void advance(std::int64_t ms) {
        {
            std::lock_guard lock(mutex_);
            now_ += ms;
        }
        run_due();
    }
    std::int64_t now() {
        std::lock_guard lock(mutex_);
        return now_;
    }
    int posted() {
        std::lock_guard lock(mutex_);
        return posted_;
    }

private:
    struct Item {
        std::int64_t due;
        std::function<void()> work;
    };
    std::mutex mutex_;
    std::deque<Item> queue_;
    // Starting above zero keeps a stamp taken at the very first moment apart from the 0 that means
    // "never" in last_topmost_assert.
    std::int64_t now_ = 10'000;
    int posted_ = 0;
};

// Has the 216 by 48 size of the window as first placed; only x varies, so a test can tell from
// rect.x whether a snap moved it.
ScreenRect window_rect_for_left_bubble(int x) { return ScreenRect{x, 300, 216, 48}; }

class CollectorTest : public ::testing::Test {
protected:
    void SetUp() override {
        CollectorServices services;
        services.post = [this](std::function<void()> work, std::chrono::milliseconds delay) {
            loop.post(std::move(work), delay);
        };
        services.now_ms = [this] { return loop.now(); };
        // Returns at once and only counts, so a polling loop takes no real time; the fake clock
        // does not move either.
        services.sleep = [this](std::chrono::milliseconds) { ++sleeps; };
        services.emit_to = [this](std::string_view label, std::string_view event, const Json& payload) -> Result<void> {
            // The payload is dumped as JSON, so a text payload keeps its quotes in the recorded
            // line: main collector-action "hide".
            emitted.push_back(std::string(label) + " " + std::string(event) + " " + payload.dump());
            return {};
        };
        services.show_main_window = [this] { ++main_shown; };
        services.request_quit = [this] { ++quits; };
        collector = std::make_shared<Collector>(state, window, std::move(services));
    }

    // Runs a task-side call on a thread of its own while this thread serves the main loop.
    template <class F>
    auto as_task(F work) {
        // Filled on the task's thread, so the result type needs no default constructor. The flag
        // is set after the answer is stored, and the join comes before the answer is read.
        std::optional<decltype(work())> answer;
        std::atomic<bool> done = false;
        std::thread task([&] {
            answer.emplace(work());
            done = true;
        });
        // The queue has to be served while the task runs: a task waiting for main-loop work would
        // never finish if this thread went straight to join.
        while (!done) {
            loop.run_due();
            std::this_thread::yield();
        }
        task.join();
        // Catches work posted between the last pass of the loop and the end of the task. Work with
        // a delay still waits for advance.
        loop.run_due();
        return std::move(*answer);
    }

    // A failed assertion leaves only this helper, not the test that called it.
    void enable() { ASSERT_TRUE(as_task([&] { return collector->set_enabled(true, "画布"); })); }

    FakeLoop loop;
    std::shared_ptr<CollectorState> state = std::make_shared<CollectorState>();
    std::shared_ptr<RecordingCollectorWindow> window = std::make_shared<RecordingCollectorWindow>();
    std::shared_ptr<Collector> collector;
    std::vector<std::string> emitted;
    // Atomic because drag runs on the task's thread and sleeps there, while the test reads the
    // count on its own.
    std::atomic<int> sleeps = 0;
    int main_shown = 0;
    int quits = 0;
};

TEST_F(CollectorTest, FirstEnabledRequestCreatesPlacesShapesAndShowsTheWindow) {
    // A request to disable stores the name but builds no window.
    ASSERT_TRUE(as_task([&] { return collector->set_enabled(false, "a"); }));
    EXPECT_EQ(window->create_calls, 0);
    // Two dereferences: the first opens the Result, the second reaches the string behind the
    // lock's guard.
    EXPECT_EQ(**state->canvas_name->lock("p"), "a");

    enable();
    EXPECT_EQ(window->create_calls, 1);
    EXPECT_TRUE(state->expand_left);
    EXPECT_EQ(window->rects_set.front(), (ScreenRect{1684, 140, 216, 48}));
    // No width was requested yet (the state holds 0), so the sixth value is the full 216; after
    // expand(true, 100.5) a later test finds 101 there.
    EXPECT_EQ(window->shapes.front(), collector_region({216, 48, 1, false, true, 216, true}));
    EXPECT_EQ(window->visibility, std::vector<std::string>{"show"});

    // Later requests rename the canvas in the window and check again; they never build a second window.
    enable();
    EXPECT_EQ(window->create_calls, 1);
    EXPECT_EQ(emitted.back(), R"(collector collector-canvas "画布")");
    ASSERT_TRUE(as_task([&] { return collector->set_enabled(false, "画布"); }));
    EXPECT_EQ(window->visibility.back(), "hide");
}

TEST_F(CollectorTest, CreationFailuresAnswerTheHostsText) {
    // Failures are keyed by the window operation, and the value is the error text it answers with.
    window->failures["create"] = "no display";
    auto made = as_task([&] { return collector->set_enabled(true, ""); });
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().text, "no display");
    // Replacing the whole map also drops the "create" failure, so this request gets past creation
    // and fails at the shape.
    window->failures = {{"set_shape", "shape refused"}};
    made = as_task([&] { return collector->set_enabled(true, ""); });
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().text, "shape refused");
    EXPECT_TRUE(window->exists()) << "the window stays";
}

TEST_F(CollectorTest, ExpandStoresTheWidthAndLaysOutOnlyWhenSomethingChanged) {
    enable();
    // The same place the window was given on creation. The layouts below therefore have nothing to
    // move, which the last check relies on.
    window->rect = ScreenRect{1684, 140, 216, 48};
    const std::size_t shapes_before = window->shapes.size();
    // The width is rounded, not cut: 100.5 is stored as 101. The answer is the side it opens to,
    // still left from the placing.
    auto left = collector->expand(true, 100.5);
    ASSERT_TRUE(left);
    EXPECT_TRUE(*left);
    EXPECT_EQ(state->width, 101u);
    EXPECT_EQ(window->shapes.size(), shapes_before + 1);
    EXPECT_EQ(window->shapes.back(), collector_region({216, 48, 1, true, true, 101, false}));
    ASSERT_TRUE(collector->expand(true, 100.5));
    EXPECT_EQ(window->shapes.size(), shapes_before + 1) << "the same call twice applies the shape once";
    // Without a width the stored 101 stays. Nothing changed, so no shape is applied either: the
    // count reaches only +2 after the collapse below.
    ASSERT_TRUE(collector->expand(true, std::nullopt));
    EXPECT_EQ(state->width, 101u);
    ASSERT_TRUE(collector->expand(false, std::nullopt));
    EXPECT_EQ(window->shapes.size(), shapes_before + 2);
    EXPECT_TRUE(window->rects_set.size() == 1) << "the place did not change";
}

TEST_F(CollectorTest, DuringADragTheCommandsStoreButLeaveTheWindowAlone) {
    enable();
    // Set by hand to stand for a drag in progress. The three calls below must succeed and store
    // their values, yet add no shape and no rectangle.
    state->dragging = true;
    const auto shapes = window->shapes.size();
    const auto rects = window->rects_set.size();
    EXPECT_EQ(collector->expand(true, 150), true);
    EXPECT_EQ(state->width, 150u);
    ASSERT_TRUE(collector->refresh(false));
    EXPECT_FALSE(state->settled);
    // A real change from false to true, which outside a drag would apply a shape, as the next test
    // shows.
    ASSERT_TRUE(collector->set_settled(true));
    EXPECT_TRUE(state->settled);
    EXPECT_EQ(window->shapes.size(), shapes);
    EXPECT_EQ(window->rects_set.size(), rects);
}

TEST_F(CollectorTest, SettledWithTheSameValueDoesNothingElse) {
    enable();
    // Written straight into the state, so the first call finds its value already there and returns
    // without a layout; the second differs and adds exactly one.
    state->settled = true;
    const auto shapes = window->shapes.size();
    ASSERT_TRUE(collector->set_settled(true));
    EXPECT_EQ(window->shapes.size(), shapes);
    ASSERT_TRUE(collector->set_settled(false));
    EXPECT_EQ(window->shapes.size(), shapes + 1);
}

TEST_F(CollectorTest, DragSnapsAfterReleaseAndASecondDragAnswersAtOnce) {
    enable();
    window->rect = window_rect_for_left_bubble(20);
    // Three polls find the buttons down and a fourth finds them up, which matches the four sleeps
    // expected below: one for each poll.
    window->buttons_down_for = 3;
    // Placing at the right had set this to true; a window near the left edge opens to the right,
    // and drag answers with this side.
    state->expand_left = false;
    auto left = as_task([&] { return collector->drag(); });
    ASSERT_TRUE(left);
    EXPECT_FALSE(*left);
    EXPECT_EQ(window->drags, 1);
    EXPECT_EQ(sleeps, 4);
    EXPECT_EQ(window->rect.x, 0) << "snapped to the edge";
    EXPECT_FALSE(state->dragging);

    // With the flag already set, drag answers the current side and starts no second window drag,
    // so the count stays at 1.
    state->dragging = true;
    state->expand_left = true;
    EXPECT_EQ(as_task([&] { return collector->drag(); }), true);
    EXPECT_EQ(window->drags, 1);
}

TEST_F(CollectorTest, ButtonsHeldPastTheLimitAnswerWithoutSnapping) {
    enable();
    window->rect = window_rect_for_left_bubble(20);
    state->expand_left = false;
    // More than the poll limit, so the wait ends by count, after exactly kReleasePollLimit sleeps.
    // The window stays at x 20 instead of snapping to 0.
    window->buttons_down_for = kReleasePollLimit + 10;
    auto left = as_task([&] { return collector->drag(); });
    ASSERT_TRUE(left);
    EXPECT_EQ(sleeps, kReleasePollLimit);
    EXPECT_EQ(window->rect.x, 20);
    // If the flag stayed set, later expand and refresh calls would store their values but leave
    // the window alone.
    EXPECT_FALSE(state->dragging);
}

TEST_F(CollectorTest, DragAndMenuWithoutAWindowAreUnavailable) {
    auto dragged = as_task([&] { return collector->drag(); });
    ASSERT_FALSE(dragged);  // the collapse finds no window and answers false; the window check fails
    EXPECT_EQ(dragged.error().text, kCollectorUnavailable);
    // The failing path has to clear the flag too, or the next drag would be taken for a second
    // one.
    EXPECT_FALSE(state->dragging);
    auto menu = as_task([&] { return collector->show_menu({"o", "s", "h", "q"}); });
    ASSERT_FALSE(menu);
    EXPECT_EQ(menu.error().text, kCollectorUnavailable);
}

TEST_F(CollectorTest, FullScreenHidesAndTheWatchdogBringsItBack) {
    enable();
    // Covers all of 1920 by 1080 and so counts as full screen. The 1040 high one below leaves 40
    // rows free and does not.
    window->front_window = ScreenRect{0, 0, 1920, 1080};
    // The round only queues a check; the window changes when the loop runs it.
    collector->watchdog_round();
    loop.run_due();
    EXPECT_EQ(window->visibility.back(), "hide");
    window->front_window = ScreenRect{0, 0, 1920, 1040};  // maximised, taskbar uncovered
    collector->watchdog_round();
    loop.run_due();
    EXPECT_EQ(window->visibility.back(), "show");
    state->enabled = false;
    // Posts are counted because a check that finds nothing to change might leave no trace in the
    // window's record.
    const int posted = loop.posted();
    collector->watchdog_round();
    EXPECT_EQ(loop.posted(), posted) << "no checks while disabled";
}

TEST_F(CollectorTest, ChecksCoalesceUntilTheQueuedOneRan) {
    enable();
    const int posted = loop.posted();
    // Three different triggers before the loop runs share one queued check, so the count rises by
    // 1. Once that check has run, the next trigger queues a new one.
    collector->schedule_visibility_check();
    collector->watchdog_round();
    collector->on_main_window_event("main", MainWindowEvent::FocusIn);
    EXPECT_EQ(loop.posted(), posted + 1);
    loop.run_due();
    collector->on_main_window_event("main", MainWindowEvent::Resized);
    EXPECT_EQ(loop.posted(), posted + 2);
    // Empties the queue first. Otherwise the two events below might only be merging into a waiting
    // check, and the test could not tell that they are ignored.
    loop.run_due();
    collector->on_main_window_event("collector", MainWindowEvent::Resized);
    collector->on_main_window_event("main", MainWindowEvent::Other);
    EXPECT_EQ(loop.posted(), posted + 2);
}

TEST_F(CollectorTest, TopmostIsReassertedForAnOrdinaryWindowAtMostOncePerSecond) {
    enable();
    const int after_show = window->reasserts;  // the show's forced refresh
    // Each of these two windows has one of its last two flags set and is passed over; the one
    // further down with neither set brings a reassert.
    window->stacking_facts = StackingFacts{true, {{true, true, false}, {true, false, true}}};
    collector->keep_topmost(false);
    EXPECT_EQ(window->reasserts, after_show);
    window->stacking_facts = StackingFacts{true, {{true, false, false}}};
    // A full second passes the interval, whatever time the show's own reassert left behind.
    loop.advance(1000);
    collector->keep_topmost(false);
    EXPECT_EQ(window->reasserts, after_show + 1);
    // The limit is inclusive: after the reassert at 11000, the call at 11999 does nothing and the
    // one at 12000 acts.
    loop.advance(999);
    collector->keep_topmost(false);
    EXPECT_EQ(window->reasserts, after_show + 1);
    loop.advance(1);
    collector->keep_topmost(false);
    EXPECT_EQ(window->reasserts, after_show + 2);
    collector->keep_topmost(true);
    EXPECT_EQ(window->reasserts, after_show + 3) << "force skips the walk and the interval";
    // Even a forced call leaves a hidden window alone.
    window->visible = false;
    collector->keep_topmost(true);
    EXPECT_EQ(window->reasserts, after_show + 3);
}

TEST_F(CollectorTest, MenuItemsActAndHideDisablesBeforeThePageAnswers) {
    enable();
    ASSERT_TRUE(as_task([&] { return collector->show_menu({"打开", "设置", "隐藏悬浮窗", "退出"}); }));
    ASSERT_EQ(window->menus.size(), 1u);
    const auto& items = window->menus[0];
    // Four texts make five items: the extra one, with the empty id, sits at index 3 before the
    // last.
    ASSERT_EQ(items.size(), 5u);
    EXPECT_EQ(items[0].id, "collector-open");
    EXPECT_EQ(items[2].text, "隐藏悬浮窗");
    EXPECT_TRUE(items[3].id.empty());

    window->menu_choice("collector-settings");
    EXPECT_EQ(main_shown, 1);
    EXPECT_EQ(emitted.back(), R"(main collector-action "settings")");
    // The choice runs on this thread, so the flag and the event are there at once, while hiding
    // the window waits for the queued check.
    window->menu_choice("collector-hide");
    EXPECT_FALSE(state->enabled);
    EXPECT_EQ(emitted.back(), R"(main collector-action "hide")");
    loop.run_due();
    EXPECT_EQ(window->visibility.back(), "hide");
    window->menu_choice("collector-quit");
    // An unknown id does nothing; the single quit comes from the line above.
    window->menu_choice("something-else");
    EXPECT_EQ(quits, 1);
}

TEST_F(CollectorTest, DisplayChangesRefreshNowAndOnceMoreLater) {
    enable();
    ASSERT_TRUE(window->display_changed);
    const int before = window->redraws;
    window->display_changed();
    // The change is only queued by the callback. The first redraw runs here and the second is due
    // 1500 ms after it: not at 1499, but at 1499 + 1.
    loop.run_due();
    EXPECT_EQ(window->redraws, before + 1);
    loop.advance(1499);
    EXPECT_EQ(window->redraws, before + 1);
    loop.advance(1);
    EXPECT_EQ(window->redraws, before + 2);
}

TEST_F(CollectorTest, APoisonedNameLockFailsTheRequest) {
    try {
        // The guard must still be alive at the throw: its destruction during unwinding is what
        // poisons the lock.
        auto held = state->canvas_name->lock("p");
        throw std::runtime_error("a task failed while holding it");
    } catch (const std::runtime_error&) {
    }
    auto answer = as_task([&] { return collector->set_enabled(true, "x"); });
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().text, "poisoned lock: another task failed inside");
    EXPECT_TRUE(state->enabled) << "the flag is stored first";
}

TEST_F(CollectorTest, MainLoopCommandsReadTheirArgumentsThroughTheDispatcher) {
    enable();
    pw::testing::DispatchFixture f;
    add_collector_commands(f.dispatcher, collector);
    using pw::testing::json_call;
    // The same rounding and the same answer as a direct expand call. A null width below acts like
    // no width, so 101 stays stored.
    EXPECT_EQ(f.call(json_call("desktop_collector_expand", R"({"expanded":true,"width":100.5})", "collector")),
              pw::testing::json_reply("true"));
    EXPECT_EQ(state->width, 101u);
    EXPECT_EQ(f.call(json_call("desktop_collector_expand", R"({"expanded":false,"width":null})", "collector")),
              pw::testing::json_reply("true"));
    EXPECT_EQ(state->width, 101u);
    EXPECT_EQ(f.call(json_call("desktop_collector_settled", R"({"settled":true})", "collector")),
              pw::testing::json_reply("null"));
    EXPECT_TRUE(state->settled);
    // "settled" may be left out.
    EXPECT_EQ(f.call(json_call("desktop_collector_refresh", "{}", "collector")), pw::testing::json_reply("null"));
    // Makes the layout inside the refresh fail, to show that the window's error text reaches the
    // caller as an error reply.
    window->failures["set_shape"] = "shape refused";
    EXPECT_EQ(f.call(json_call("desktop_collector_refresh", R"({"settled":false})", "collector")),
              pw::testing::error_reply("shape refused"));
}

}  // namespace
}  // namespace pw
