#pragma once
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace vorna {

// Small fixed-size worker pool: reset to n threads, submit tasks returning
// nothing, wait on their futures. Destruction waits for queued tasks and
// joins the threads.
class ThreadPool {
public:
    explicit ThreadPool(size_t threads = 1);
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    // Waits for queued tasks, joins the current threads and starts `threads`
    // new ones (at least one).
    void reset(size_t threads);
    // An exception escaping `task` is stored in the returned future.
    std::future<void> submit(std::function<void()> task);
    size_t thread_count() const noexcept { return workers_.size(); }

private:
    void start(size_t threads);
    void stop();
    void worker_loop();

    std::vector<std::thread> workers_;
    std::deque<std::packaged_task<void()>> queue_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
};

}  // namespace vorna
