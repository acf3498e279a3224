#pragma once
// "Run this on the main loop": the window host provides it on GLib, tests a
// queue they drain themselves. Command work on the blocking pool uses it for
// every window, tray, clipboard and menu call, which belong to the main loop.

#include <functional>

namespace pw {

class MainLoop {
public:
    virtual ~MainLoop() = default;
    // Thread-safe; never runs the work before returning.
    virtual void post(std::function<void()> work) = 0;
};

}  // namespace pw
