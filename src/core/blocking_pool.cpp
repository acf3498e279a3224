#include "core/blocking_pool.h"

#include <exception>
#include <thread>
#include <utility>

namespace pw {

BlockingPool::BlockingPool() : BlockingPool(Options{}) {}

BlockingPool::BlockingPool(Options options) : options_(options) {}

BlockingPool::~BlockingPool() { shutdown(); }

void BlockingPool::spawn(std::function<void()> work, std::function<void(std::string)> on_incomplete) {
    Job job{std::move(work), std::move(on_incomplete)};
    bool start_thread = false;
    bool refused = false;
    {
        std::lock_guard lock(mutex_);
        if (stopping_) {
            refused = true;
        } else {
            queue_.push_back(std::move(job));
            if (idle_ < queue_.size() && threads_ < options_.max_threads) {
                ++threads_;
                start_thread = true;
            }
            work_ready_.notify_one();
        }
    }
    if (refused) {
        cancel_job(job);
        return;
    }
    if (start_thread) start_worker();
}

void BlockingPool::start_worker() {
    std::thread worker;
    try {
        worker = std::thread([this] { worker_loop(); });
    } catch (const std::system_error&) {
        // Out of threads: the queued job waits for a running worker.
        std::lock_guard lock(mutex_);
        --threads_;
        threads_gone_.notify_all();
        return;
    }
    std::vector<std::thread> finished;
    {
        std::lock_guard lock(mutex_);
        workers_.push_back(std::move(worker));
        finished = take_exited_workers();
    }
    for (std::thread& thread : finished) thread.join();
}

// Called under the lock. A worker that has recorded its exit may not be in workers_ yet
// (it ended before its starter stored it); its id then waits for a later call.
std::vector<std::thread> BlockingPool::take_exited_workers() {
    std::vector<std::thread> finished;
    std::erase_if(exited_, [&](std::thread::id id) {
        for (auto it = workers_.begin(); it != workers_.end(); ++it) {
            if (it->get_id() != id) continue;
            finished.push_back(std::move(*it));
            workers_.erase(it);
            return true;
        }
        return false;
    });
    return finished;
}

void BlockingPool::worker_loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (queue_.empty() && !stopping_) {
            ++idle_;
            const bool woke = work_ready_.wait_for(lock, options_.keep_alive,
                                                   [this] { return !queue_.empty() || stopping_; });
            --idle_;
            if (!woke) break;
        }
        if (queue_.empty()) break;  // stopping, nothing left
        Job job = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        run_job(job);
        job = Job{};  // release captures before the lock is taken again
        lock.lock();
    }
    --threads_;
    exited_.push_back(std::this_thread::get_id());
    // Notified under the lock: once it is released this thread touches the
    // pool no more, so shutdown() may destroy it.
    threads_gone_.notify_all();
}

void BlockingPool::run_job(Job& job) {
    std::string failure;
    try {
        job.work();
        return;
    } catch (const std::exception& e) {
        failure = std::string("task panicked: ") + e.what();
    } catch (...) {
        failure = "task panicked";
    }
    if (job.on_incomplete) {
        try {
            job.on_incomplete(std::move(failure));
        } catch (...) {
        }
    }
}

void BlockingPool::cancel_job(Job& job) {
    if (job.on_incomplete) {
        try {
            job.on_incomplete("task was cancelled");
        } catch (...) {
        }
    }
}

void BlockingPool::shutdown() {
    std::deque<Job> cancelled;
    {
        std::unique_lock lock(mutex_);
        stopping_ = true;
        cancelled.swap(queue_);
        work_ready_.notify_all();
    }
    for (Job& job : cancelled) cancel_job(job);
    std::vector<std::thread> workers;
    {
        std::unique_lock lock(mutex_);
        threads_gone_.wait(lock, [this] { return threads_ == 0; });
        workers.swap(workers_);
        exited_.clear();
    }
    for (std::thread& thread : workers) {
        if (thread.get_id() == std::this_thread::get_id()) {
            thread.detach();  // a job shutting down its own pool
        } else {
            thread.join();
        }
    }
}

std::size_t BlockingPool::thread_count() const {
    std::lock_guard lock(mutex_);
    return threads_;
}

}  // namespace pw
