#pragma once
// How a window takes the deaths of its web process: one reloads the page;
// a second within a minute of the one before ends the window's use (for the
// main window, the program), as a crash loop would otherwise go on forever.
// Deaths further apart each count as the first.

#include <chrono>
#include <optional>

namespace pw {

enum class CrashAction { Reload, GiveUp };

class CrashCount {
public:
    static constexpr std::chrono::seconds kWindow{60};

    CrashAction on_crash(std::chrono::steady_clock::time_point now) {
        const bool soon_after = last_ && now - *last_ < kWindow;
        last_ = now;
        return soon_after ? CrashAction::GiveUp : CrashAction::Reload;
    }

private:
    std::optional<std::chrono::steady_clock::time_point> last_;
};

}  // namespace pw
