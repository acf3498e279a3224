#pragma once
// Answers a call exactly once. Copies share one state: the first respond()
// is delivered and every later one is dropped. When the last copy goes away
// unanswered (a task that was lost, a handler that forgot), the fallback
// reply is delivered instead, so a caller never waits forever.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace pw {

template <class Reply>
class OnceResponder {
public:
    using Sink = std::function<void(Reply)>;

    OnceResponder(Sink sink, Reply fallback) : state_(std::make_shared<State>(std::move(sink), std::move(fallback))) {}

    // True when this call delivered the answer.
    bool respond(Reply reply) const { return state_->deliver(std::move(reply)); }

    bool answered() const {
        std::lock_guard lock(state_->mutex);
        return state_->done;
    }

private:
    struct State {
        State(Sink s, Reply f) : sink(std::move(s)), fallback(std::move(f)) {}
        State(const State&) = delete;
        State& operator=(const State&) = delete;

        ~State() {
            if (fallback) deliver(std::move(*fallback));
        }

        bool deliver(Reply reply) {
            Sink taken;
            {
                std::lock_guard lock(mutex);
                if (done) return false;
                done = true;
                taken = std::move(sink);
                fallback.reset();
            }
            if (taken) {
                try {
                    taken(std::move(reply));
                } catch (...) {
                    // The sink belongs to the transport; its failure must not
                    // turn an answered call into an unanswered one elsewhere.
                }
            }
            return true;
        }

        std::mutex mutex;
        Sink sink;
        std::optional<Reply> fallback;
        bool done = false;
    };

    std::shared_ptr<State> state_;
};

}  // namespace pw
