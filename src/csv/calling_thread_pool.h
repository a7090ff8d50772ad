#pragma once
#include <cstddef>

#include "csv/thread_pool.h"

namespace vorna {

// The calling thread's pool: made at its first use, restarted with
// `threads` threads when a call asks for another number (its threads are
// kept otherwise), joined when the thread ends. Calls from different
// threads never share a pool.
ThreadPool& calling_thread_pool(size_t threads);

}  // namespace vorna
