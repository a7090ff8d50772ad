#pragma once
#include <vector>

#include "csv/thread_pool.h"
#include "csv/worker_result.h"

namespace vorna {

// The fourth stage of a CSV build: merges the results of chunks 1, 2, ...
// into those of chunk 0, in chunk order. Each column's accumulator and then
// its sketch take every later chunk's in turn; with several chunks and
// several columns the columns are shared out over `pool` in disjoint ranges
// (so no two tasks touch the same memory), else they are merged on the
// calling thread. The pairs are merged on the calling thread when
// `with_pairs`. Nothing is finished: results[0] can still be merged with
// another build's. An exception in a merge task is rethrown once every task
// is done.
void merge_chunks(std::vector<WorkerResult>& results, ThreadPool& pool, bool with_pairs);

}  // namespace vorna
