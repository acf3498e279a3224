#pragma once
// The elastic pool where commands do their blocking work (files, databases,
// network). It starts a thread whenever a task arrives and none is idle, up
// to a cap well above what long polls and transfers hold at once, and lets
// idle threads end after a while. A task that throws, or that is still queued
// when the pool shuts down, does not complete: its on_incomplete callback
// receives a description instead, so whoever waits on it can still answer.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace pw {

class BlockingPool {
public:
    struct Options {
        std::size_t max_threads = 512;
        std::chrono::milliseconds keep_alive{10'000};
    };

    BlockingPool();
    explicit BlockingPool(Options options);
    ~BlockingPool();  // shutdown()
    BlockingPool(const BlockingPool&) = delete;
    BlockingPool& operator=(const BlockingPool&) = delete;

    // Exactly one of the two callbacks runs to its end: work, or (when work
    // threw or never started) on_incomplete with "task panicked: <what>" or
    // "task was cancelled".
    void spawn(std::function<void()> work, std::function<void(std::string description)> on_incomplete);

    // Cancels queued tasks, waits for running ones, and refuses new ones
    // (they are cancelled at once). Idempotent.
    void shutdown();

    std::size_t thread_count() const;

private:
    struct Job {
        std::function<void()> work;
        std::function<void(std::string)> on_incomplete;
    };

    void worker_loop();
    void start_worker();
    std::vector<std::thread> take_exited_workers();
    static void run_job(Job& job);
    static void cancel_job(Job& job);

    const Options options_;
    mutable std::mutex mutex_;
    std::condition_variable work_ready_;
    std::condition_variable threads_gone_;
    std::deque<Job> queue_;
    // Workers are joined, not detached: a thread that has left worker_loop still runs its
    // thread-local destructors (the TLS library's state among them), and a process that
    // exits before they finish reports them as leaks.
    std::vector<std::thread> workers_;
    std::vector<std::thread::id> exited_;
    std::size_t threads_ = 0;
    std::size_t idle_ = 0;
    bool stopping_ = false;
};

}  // namespace pw
