#pragma once
#include <cstddef>

#include "csv/thread_pool.h"

namespace vorna {

// The calling thread's pool: made at its first use, reset to `threads`
// threads at every call, joined when the thread ends. Calls from different
// threads never share a pool.
ThreadPool& calling_thread_pool(size_t threads);

}  // namespace vorna
