/*
 * Exercises the single-delivery rule through a sink that records each reply: answers from two
 * copies, a fallback after the copies are gone, and sixteen threads racing.
 */
#include "core/once_responder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace pw {
namespace {

struct Sink {
    std::shared_ptr<std::vector<std::string>> calls = std::make_shared<std::vector<std::string>>();
    OnceResponder<std::string> make(std::string fallback = "fallback") {
        // The lambda captures the shared vector, not this, so a responder can record even if it
        // outlives the Sink.
        auto c = calls;
        return OnceResponder<std::string>([c](std::string reply) { c->push_back(std::move(reply)); },
                                          std::move(fallback));
    }
};

TEST(OnceResponder, FirstAnswerWinsAcrossCopies) {
    Sink sink;
    auto responder = sink.make();
    auto copy = responder;
    EXPECT_TRUE(copy.respond("first"));
    EXPECT_FALSE(responder.respond("second"));
    EXPECT_TRUE(responder.answered());
    EXPECT_EQ(*sink.calls, std::vector<std::string>{"first"});
}

TEST(OnceResponder, LastCopyDroppedUnansweredDeliversTheFallbackOnce) {
    Sink sink;
    {
        // Both copies die at the closing brace, so the fallback has been delivered before the
        // check; two copies must still give one entry.
        auto responder = sink.make("task was dropped");
        auto copy = responder;
    }
    EXPECT_EQ(*sink.calls, std::vector<std::string>{"task was dropped"});
}

TEST(OnceResponder, RacingAnswersDeliverExactlyOne) {
    Sink sink;
    std::atomic<int> winners{0};
    {
        auto responder = sink.make();
        std::vector<std::thread> threads;
        for (int i = 0; i < 16; ++i) {
            threads.emplace_back([responder, i, &winners] {
                if (responder.respond("answer " + std::to_string(i))) ++winners;
            });
        }
        // Joining first makes the counts final. The scope then drops the last copy, so an extra
        // fallback would show as a second call.
        for (auto& t : threads) t.join();
    }
    EXPECT_EQ(winners.load(), 1);
    EXPECT_EQ(sink.calls->size(), 1u);
}

}  // namespace
}  // namespace pw
