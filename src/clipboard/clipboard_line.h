#pragma once
// The clipboard as pool tasks use it: each call is posted to the main loop
// and waited for, at most `bound`. The steps that call it hold the session
// lock, and an X11 owner that never answers would otherwise hold every save
// for as long as it likes. A call past its bound fails with the "held by
// another party" text; its late answer lands nowhere. Once the main loop has
// ended (stop), every waiting and later call fails at once.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "commands/main_loop.h"
#include "core/result.h"
#include "host/clipboard.h"

namespace pw {

inline constexpr std::chrono::milliseconds kClipboardCallBound{3000};

class ClipboardLine {
public:
    ClipboardLine(std::shared_ptr<Clipboard> clipboard, std::chrono::milliseconds bound = kClipboardCallBound)
        : clipboard_(std::move(clipboard)), bound_(bound) {}

    Result<void> offer(MainLoop& loop, std::vector<ClipboardOffer> offers);
    Result<std::vector<std::string>> targets(MainLoop& loop);
    Result<std::string> read(MainLoop& loop, std::string target);
    Result<bool> still_ours(MainLoop& loop);

    void stop();

private:
    template <class T, class Start>
    Result<T> call(MainLoop& loop, Start start);

    // Shared with every answer still on its way, which may outlive the line.
    struct Waiters {
        std::mutex mutex;
        std::condition_variable settled;
        bool stopped = false;
    };

    std::shared_ptr<Clipboard> clipboard_;
    std::chrono::milliseconds bound_;
    std::shared_ptr<Waiters> waiters_ = std::make_shared<Waiters>();
};

// One task's view: the line and the main loop it posts to.
struct ClipboardCalls {
    ClipboardLine& line;
    MainLoop& loop;

    Result<void> offer(std::vector<ClipboardOffer> offers) const { return line.offer(loop, std::move(offers)); }
    Result<std::vector<std::string>> targets() const { return line.targets(loop); }
    Result<std::string> read(std::string target) const { return line.read(loop, std::move(target)); }
    Result<bool> still_ours() const { return line.still_ours(loop); }
};

}  // namespace pw
