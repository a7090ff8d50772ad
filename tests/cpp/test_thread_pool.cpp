#include "csv/thread_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <vector>

using vorna::ThreadPool;
using namespace std::chrono_literals;

namespace {

// Tasks that each wait until `expected` of them are running at once; they
// give up after a while so that a pool with too few threads fails the test
// instead of hanging it.
struct Rendezvous {
    std::mutex m;
    std::condition_variable cv;
    int arrived = 0;

    bool arrive_and_wait(int expected) {
        std::unique_lock<std::mutex> lock(m);
        ++arrived;
        cv.notify_all();
        return cv.wait_for(lock, 10s, [&] { return arrived >= expected; });
    }
};

}  // namespace

TEST(ThreadPool, RunsTasksOnAsManyThreadsAsAskedAfterEachReset) {
    ThreadPool pool(2);
    for (size_t threads : {3u, 1u, 4u}) {
        pool.reset(threads);
        EXPECT_EQ(pool.thread_count(), threads);
        Rendezvous meet;
        std::vector<std::future<void>> done;
        std::atomic<int> met{0};
        for (size_t i = 0; i < threads; ++i) {
            done.push_back(pool.submit([&] {
                if (meet.arrive_and_wait(static_cast<int>(threads))) ++met;
            }));
        }
        for (auto& f : done) f.get();
        EXPECT_EQ(met.load(), static_cast<int>(threads)) << threads << " threads";
    }
    pool.reset(0);
    EXPECT_EQ(pool.thread_count(), 1u);
}

TEST(ThreadPool, ExceptionIsHeldInItsFutureAndThePoolGoesOn) {
    // Shared and declared before the pool, the future keeps the stored
    // exception until the workers are joined, so it is freed on this thread.
    // Freed by a worker, through libstdc++'s reference count, which
    // ThreadSanitizer does not see, the free would be reported as racing
    // with the read of its message below.
    std::shared_future<void> failing;
    ThreadPool pool(2);
    failing = pool.submit([] { throw std::runtime_error("task broke"); }).share();
    std::atomic<int> ran{0};
    auto fine = pool.submit([&] { ++ran; });

    failing.wait();  // waiting alone does not raise
    try {
        failing.get();
        FAIL() << "expected the stored exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "task broke");
    }
    fine.get();
    EXPECT_EQ(ran.load(), 1);
}

TEST(ThreadPool, DestructionAndResetFinishQueuedTasks) {
    std::atomic<int> ran{0};
    {
        ThreadPool pool(1);
        for (int i = 0; i < 20; ++i) {
            pool.submit([&] {
                std::this_thread::sleep_for(1ms);
                ++ran;
            });
        }
    }
    EXPECT_EQ(ran.load(), 20);

    ThreadPool pool(1);
    for (int i = 0; i < 10; ++i) {
        pool.submit([&] {
            std::this_thread::sleep_for(1ms);
            ++ran;
        });
    }
    pool.reset(2);
    EXPECT_EQ(ran.load(), 30);
}
