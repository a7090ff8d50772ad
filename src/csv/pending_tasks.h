#pragma once
#include <chrono>
#include <cstddef>
#include <future>
#include <vector>

namespace vorna {

// Futures of tasks that read the caller's locals. The destructor waits for
// all of them, so no task outlives the data it points to even when the
// caller leaves early. Waiting never re-raises a task's exception: a failed
// chunk shows in its WorkerResult.
class PendingTasks {
public:
    PendingTasks() = default;
    PendingTasks(const PendingTasks&) = delete;
    PendingTasks& operator=(const PendingTasks&) = delete;
    ~PendingTasks() { wait_all(); }

    // Reserve before submitting, so that storing a future cannot fail once
    // its task is running.
    void reserve(size_t n) { futures_.reserve(n); }
    void add(std::future<void> f) noexcept { futures_.push_back(std::move(f)); }
    void wait_all() noexcept {
        for (std::future<void>& f : futures_) {
            if (f.valid()) f.wait();
        }
    }
    // wait_all, calling `tick` between waits of at most `interval` (and once
    // first) until it answers false; an exception from it is left to the
    // caller once every task has finished.
    template <class Tick>
    void wait_all_ticking(Tick&& tick, std::chrono::milliseconds interval) {
        bool ticking = tick();
        for (std::future<void>& f : futures_) {
            if (!f.valid()) continue;
            while (ticking && f.wait_for(interval) != std::future_status::ready) {
                try {
                    ticking = tick();
                } catch (...) {
                    wait_all();
                    throw;
                }
            }
            f.wait();
        }
    }
    // Waits for every task, then re-raises the first exception one of them
    // ended with (an allocation failure in a merge or in finishing a column
    // must fail the build, not leave a column half done).
    void wait_all_and_rethrow() {
        wait_all();
        for (std::future<void>& f : futures_) {
            if (f.valid()) f.get();
        }
    }

private:
    std::vector<std::future<void>> futures_;
};

}  // namespace vorna
