/*
 * Runs ClipboardLine against a fake clipboard and a main loop on a real thread, so the waiting and
 * settling happen across threads as they do in use. The cases cover plain answers, an owner that
 * stays silent past the bound, and a line or loop that has ended. Elapsed time and error text
 * together tell a timeout from an early failure.
 */
#include "clipboard/clipboard_line.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "clipboard/testing/thread_main_loop.h"
#include "host/testing/fake_clipboard.h"

namespace pw {
namespace {

using namespace std::chrono_literals;
using testing::FakeClipboard;
using testing::ThreadMainLoop;

struct Line {
    ThreadMainLoop loop;
    std::shared_ptr<FakeClipboard> fake =
        std::make_shared<FakeClipboard>([this](std::function<void()> work) { loop.post(std::move(work)); });
    // A bound far below the default keeps the silent cases short, yet leaves room to see that an
    // early failure came before it.
    std::shared_ptr<ClipboardLine> line = std::make_shared<ClipboardLine>(fake, 300ms);
    ClipboardCalls calls{*line, loop};
    // Joins the loop's thread before `line` and `fake` are destroyed; members go in reverse order,
    // so `loop` would otherwise outlive what its work uses.
    ~Line() { loop.end(); }
};

TEST(ClipboardLine, CallsReachTheClipboardOnTheMainLoop) {
    Line t;
    ASSERT_TRUE(t.calls.offer({{"text/html", "<b>x</b>"}}));
    EXPECT_EQ(t.calls.read("text/html"), Result<std::string>("<b>x</b>"));
    EXPECT_EQ(t.calls.targets().value(), std::vector<std::string>{"text/html"});
    EXPECT_EQ(t.calls.still_ours(), Result<bool>(true));
    auto missing = t.calls.read("image/png");
    ASSERT_FALSE(missing);
    // The clipboard's own error comes through unchanged.
    EXPECT_EQ(missing.error().text, clipboard_error::kNotAvailable);
}

TEST(ClipboardLine, ASilentOwnerFailsEachCallAtTheBoundAndItsLateAnswerIsDropped) {
    Line t;
    t.fake->silent = true;
    const auto start = std::chrono::steady_clock::now();
    auto read = t.calls.read("text/html");
    const auto waited = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().text, clipboard_error::kHeld);
    EXPECT_GE(waited, 300ms);
    auto targets = t.calls.targets();
    ASSERT_FALSE(targets);
    EXPECT_EQ(targets.error().text, clipboard_error::kHeld);

    // The owner wakes up; its answers find nobody waiting, and later calls work.
    t.fake->silent = false;
    // The parked answers belong to calls that have already returned; each settles its own old
    // record, so the read below cannot pick one up.
    t.fake->answer_parked();
    t.fake->set_foreign({{"text/html", "later"}});
    EXPECT_EQ(t.calls.read("text/html"), Result<std::string>("later"));
}

TEST(ClipboardLine, AnEndedMainLoopFailsWaitingAndLaterCallsAtOnce) {
    {
        Line t;
        t.fake->silent = true;
        // Stops the line from another thread, 50 ms in, while the read is meant to be waiting for
        // the silent owner.
        std::thread stopper([&] {
            std::this_thread::sleep_for(50ms);
            t.line->stop();
        });
        const auto start = std::chrono::steady_clock::now();
        auto read = t.calls.read("text/html");
        stopper.join();
        ASSERT_FALSE(read);
        // Any text but the timeout's shows that the call ended because of the stop.
        EXPECT_NE(read.error().text, clipboard_error::kHeld);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 300ms);
        EXPECT_FALSE(t.calls.targets());
    }
    {
        // The loop itself is gone: the posted call is dropped unrun.
        Line t;
        // The line itself is not stopped here, so the failure has to come from the dropped work's
        // notice.
        t.loop.end();
        const auto start = std::chrono::steady_clock::now();
        auto read = t.calls.read("text/html");
        ASSERT_FALSE(read);
        EXPECT_NE(read.error().text, clipboard_error::kHeld);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 300ms);
    }
}

}  // namespace
}  // namespace pw
