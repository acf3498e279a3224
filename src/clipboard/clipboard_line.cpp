/*
 * Turns the clipboard's callback calls into blocking ones for tasks off the main loop. Each public
 * method hands `call` a small start function; `call` posts it, then sleeps until the answer is
 * settled, the line is stopped or the bound runs out. The result record and the waiters are shared
 * with the callbacks, so an answer may arrive after the caller has left. Calling from the main
 * loop's own thread would block the very work being waited for.
 */
#include "clipboard/clipboard_line.h"

#include <optional>
#include <utility>

namespace pw {
namespace {

std::string ended_text() { return std::string(clipboard_error::kUnknownPrefix) + "the program's main loop has ended"; }

// Runs the start on the main loop; when the loop drops the work unrun (it has
// ended), the waiting side hears so instead of waiting out its bound.
template <class Fn>
class RunOnce {
public:
    RunOnce(Fn fn, std::function<void()> dropped) : fn_(std::move(fn)), dropped_(std::move(dropped)) {}
    RunOnce(RunOnce&& other) noexcept : fn_(std::move(other.fn_)), dropped_(std::exchange(other.dropped_, nullptr)) {}
    // std::function needs a copyable callable, so a copy takes the notice over from its source; if
    // both kept it, destroying a spare copy would report the work as dropped.
    RunOnce(const RunOnce& other) : fn_(other.fn_), dropped_(other.dropped_) { other.dropped_ = nullptr; }
    ~RunOnce() {
        if (dropped_) dropped_();
    }
    void operator()() {
        // Cleared first, so the destructor stays silent once the work has started; from here on
        // the answer has to come from fn_.
        dropped_ = nullptr;
        fn_();
    }

private:
    Fn fn_;
    mutable std::function<void()> dropped_;
};

}  // namespace

template <class T, class Start>
Result<T> ClipboardLine::call(MainLoop& loop, Start start) {
    struct Pending {
        std::optional<Result<T>> result;
    };
    auto pending = std::make_shared<Pending>();
    auto waiters = waiters_;
    auto settle = [waiters, pending](Result<T> result) {
        std::lock_guard lock(waiters->mutex);
        // The first result stands, and later ones are ignored.
        if (!pending->result) pending->result = std::move(result);
        waiters->settled.notify_all();
    };
    {
        std::lock_guard lock(waiters->mutex);
        if (waiters->stopped) return fail(ended_text());
    }
    auto work = [waiters, clipboard = clipboard_, settle, start = std::move(start)]() mutable {
        bool stopped = false;
        {
            // Looked at again because stop may have come while the work was queued. The lock is
            // released before `start`, which may settle at once and take the same mutex.
            std::lock_guard lock(waiters->mutex);
            stopped = waiters->stopped;
        }
        if (stopped) return settle(fail(ended_text()));
        start(*clipboard, settle);
    };
    // Posted with the mutex free: a loop that has ended may destroy the work right here, and the
    // notice then locks the mutex on this thread.
    loop.post(RunOnce(std::move(work), [settle] { settle(fail(ended_text())); }));
    std::unique_lock lock(waiters->mutex);
    // All calls of the line share one condition variable, so a wake-up may be meant for another
    // call; the predicate looks at this call's own record.
    waiters->settled.wait_for(lock, bound_, [&] { return pending->result.has_value() || waiters->stopped; });
    // A result that has arrived wins over both stop and the bound.
    if (pending->result) return std::move(*pending->result);
    if (waiters->stopped) return fail(ended_text());
    // Whatever comes later is settled into a record nobody reads.
    return fail(std::string(clipboard_error::kHeld));
}

Result<void> ClipboardLine::offer(MainLoop& loop, std::vector<ClipboardOffer> offers) {
    return call<void>(loop, [offers = std::move(offers)](Clipboard& clipboard, auto settle) mutable {
        clipboard.offer(std::move(offers), [settle](Result<void> r) { settle(std::move(r)); });
    });
}

Result<std::vector<std::string>> ClipboardLine::targets(MainLoop& loop) {
    return call<std::vector<std::string>>(loop, [](Clipboard& clipboard, auto settle) {
        clipboard.targets([settle](Result<std::vector<std::string>> r) { settle(std::move(r)); });
    });
}

Result<std::string> ClipboardLine::read(MainLoop& loop, std::string target) {
    return call<std::string>(loop, [target = std::move(target)](Clipboard& clipboard, auto settle) mutable {
        clipboard.read(std::move(target), [settle](Result<std::string> r) { settle(std::move(r)); });
    });
}

Result<bool> ClipboardLine::still_ours(MainLoop& loop) {
    return call<bool>(loop, [](Clipboard& clipboard, auto settle) { settle(clipboard.still_ours()); });
}

void ClipboardLine::stop() {
    std::lock_guard lock(waiters_->mutex);
    waiters_->stopped = true;
    waiters_->settled.notify_all();
}

}  // namespace pw
