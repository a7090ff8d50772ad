#include "csv/calling_thread_pool.h"

#include <algorithm>
#include <memory>

#include <unistd.h>

namespace vorna {

ThreadPool& calling_thread_pool(size_t threads) {
    thread_local std::unique_ptr<ThreadPool> pool;
    thread_local pid_t made_in = 0;
    const pid_t process = ::getpid();
    if (pool && made_in != process) {
        // Made before a fork: its threads live on in the parent only, so
        // here it can be neither used nor joined (waiting on it hangs, and
        // destroying it would end the process). It is left as it is.
        static_cast<void>(pool.release());
    }
    if (!pool) {
        pool = std::make_unique<ThreadPool>(threads);
        made_in = process;
    } else if (pool->thread_count() != std::max<size_t>(threads, 1)) {
        // Same size: the threads are kept. Every task of the last build
        // was waited for, so nothing of it is left in the queue.
        pool->reset(threads);
    }
    return *pool;
}

}  // namespace vorna
