// Fourth stage of a CSV build: every chunk's statistics into chunk 0's.
#include "csv/chunk_merge.h"

#include <algorithm>
#include <cstddef>

#include "csv/pending_tasks.h"

namespace vorna {

namespace {

// Columns [lo, hi) of every later chunk into chunk 0, each column in chunk
// order: the one loop of both schedules.
void merge_column_range(std::vector<WorkerResult>& results, size_t lo, size_t hi) {
    WorkerResult& head = results[0];
    for (size_t c = lo; c < hi; ++c) {
        for (size_t w = 1; w < results.size(); ++w) {
            head.accumulators[c].merge(results[w].accumulators[c]);
            head.sketches.merge_column(c, results[w].sketches);
            // Freed as soon as merged, so the head's sets grow into the
            // room the later chunks' sets leave.
            results[w].accumulators[c] = ColumnAccumulator{};
            results[w].sketches.slot(c) = SketchSlot{};
        }
    }
}

}  // namespace

void merge_chunks(std::vector<WorkerResult>& results, ThreadPool& pool, bool with_pairs) {
    if (results.empty()) return;
    const size_t n = results.size();
    const size_t n_cols = results[0].accumulators.size();
    if (n <= 1 || n_cols == 1) {
        merge_column_range(results, 0, n_cols);
    } else {
        // A task per pool thread (chunks recorded by two threads leave two
        // per chunk).
        const size_t tasks = std::max(n, pool.thread_count());
        const size_t per = (n_cols + tasks - 1) / tasks;
        PendingTasks merges;
        merges.reserve(tasks);
        for (size_t lo = 0; lo < n_cols; lo += per) {
            const size_t hi = std::min(lo + per, n_cols);
            merges.add(pool.submit([&results, lo, hi] { merge_column_range(results, lo, hi); }));
        }
        merges.wait_all_and_rethrow();
    }

    std::vector<PairMoments>& head = results[0].pairs;
    if (!with_pairs || head.empty()) return;
    for (size_t w = 1; w < n; ++w) {
        const std::vector<PairMoments>& src = results[w].pairs;
        if (src.empty()) continue;
        for (size_t p = 0; p < head.size(); ++p) head[p].merge(src[p]);
    }
}

}  // namespace vorna
