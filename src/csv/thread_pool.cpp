#include "csv/thread_pool.h"

namespace vorna {

ThreadPool::ThreadPool(size_t threads) { start(threads); }

ThreadPool::~ThreadPool() { stop(); }

void ThreadPool::reset(size_t threads) {
    stop();
    start(threads);
}

std::future<void> ThreadPool::submit(std::function<void()> task) {
    std::packaged_task<void()> job(std::move(task));
    std::future<void> done = job.get_future();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        queue_.push_back(std::move(job));
    }
    wake_.notify_one();
    return done;
}

void ThreadPool::start(size_t threads) {
    if (threads == 0) threads = 1;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = false;
    }
    workers_.reserve(threads);
    try {
        for (size_t i = 0; i < threads; ++i) workers_.emplace_back([this] { worker_loop(); });
    } catch (...) {
        // Thread creation failed part way: do not leave the started ones
        // running behind a half-built pool.
        stop();
        throw;
    }
}

void ThreadPool::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : workers_) t.join();
    workers_.clear();
}

void ThreadPool::worker_loop() {
    for (;;) {
        std::packaged_task<void()> job;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            // Queued work is drained before a stop takes effect.
            if (queue_.empty()) return;
            job = std::move(queue_.front());
            queue_.pop_front();
        }
        // packaged_task stores any exception in the task's future.
        job();
    }
}

}  // namespace vorna
