#pragma once
// A main loop on a thread of its own, as GLib's is beside the pool: work
// posted runs there in order until the loop ends; what is posted after the
// end is dropped unrun, as an ended GLib loop leaves it.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "commands/main_loop.h"

namespace pw::testing {

class ThreadMainLoop final : public MainLoop {
public:
    ThreadMainLoop() : thread_([this] { run(); }) {}
    ~ThreadMainLoop() override { end(); }

    void post(std::function<void()> work) override {
        std::unique_lock lock(mutex_);
        if (ended_) {
            lock.unlock();
            work = nullptr;  // dropped, unrun
            return;
        }
        queue_.push_back(std::move(work));
        wake_.notify_all();
    }
    void end() {
        {
            std::lock_guard lock(mutex_);
            if (ended_) return;
            ended_ = true;
            wake_.notify_all();
        }
        thread_.join();
        std::deque<std::function<void()>> dropped;
        std::lock_guard lock(mutex_);
        dropped.swap(queue_);
    }

private:
    void run() {
        for (;;) {
            std::function<void()> work;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [&] { return ended_ || !queue_.empty(); });
                if (ended_) return;
                work = std::move(queue_.front());
                queue_.pop_front();
            }
            work();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    bool ended_ = false;
    std::thread thread_;
};

}  // namespace pw::testing
