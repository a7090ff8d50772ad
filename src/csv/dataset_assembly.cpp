// Last stages of a CSV build: column profiles and correlations.
#include "csv/dataset_assembly.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "core/column_finalize.h"
#include "core/pair_columns.h"
#include "csv/pending_tasks.h"

namespace vorna {

namespace {

constexpr int64_t kCorrelationColumnLimit = 50;

}  // namespace

void finish_columns(WorkerResult& merged, ThreadPool& pool, size_t tasks, DatasetProfile& out) {
    const size_t n_cols = merged.accumulators.size();
    // No more tasks than columns, and at least one so that the stride below is never zero.
    tasks = std::max<size_t>(1, std::min(tasks, n_cols));
    std::vector<ColumnProfile> finished(n_cols);
    {
        PendingTasks finishing;
        finishing.reserve(tasks);
        for (size_t t = 0; t < tasks; ++t) {
            finishing.add(pool.submit([&finished, &merged, t, tasks, n_cols] {
                // Columns are dealt out by stride: with 10 columns and 4 tasks, task 1 takes 1, 5
                // and 9. No two tasks touch the same column, so `finished` needs no lock.
                for (size_t c = t; c < n_cols; c += tasks) {
                    ColumnAccumulator& acc = merged.accumulators[c];
                    acc.finalize_moments();
                    finished[c] = build_column_profile(acc, merged.sketches.sketch(c),
                                                       ProfileSource::Csv);
                    acc = ColumnAccumulator{};  // its sets are not read again
                }
            }));
        }
        // The tasks refer to `finished` and `merged`, so all must be done before the profiles are
        // moved out; appending afterwards on one thread keeps the column order.
        finishing.wait_all_and_rethrow();
    }
    out.columns.reserve(out.columns.size() + n_cols);
    for (ColumnProfile& column : finished) append_column(out, std::move(column));
}

// Runs after finish_columns, as it reads the finished out.columns; of `merged` it uses only the
// pairs, because the accumulators have been emptied by then.
void choose_correlations(DatasetProfile& out, const WorkerResult& merged, const BuildPlan& plan,
                         bool correlate) {
    // Exactly 50 numeric columns still pass; 51 are skipped with the notice, while plan.skip_pairs
    // alone skips silently. `correlate` bypasses this branch but not the size limit in the next.
    if (!correlate && (out.num_numeric > kCorrelationColumnLimit || plan.skip_pairs)) {
        out.correlation_skipped = true;
        if (out.num_numeric > kCorrelationColumnLimit) {
            std::fprintf(stderr,
                         "[vorna info] %zu numeric columns exceeds threshold (%zu). Skipping "
                         "correlation. Pass correlate=True to force.\n",
                         static_cast<size_t>(out.num_numeric),
                         static_cast<size_t>(kCorrelationColumnLimit));
        }
    } else if (plan.pairs_too_large) {
        out.correlation_skipped = true;
    } else if (!merged.pairs.empty()) {
        out.correlations = compute_correlations(out.columns, merged.pairs, plan.pair_columns);
    }
}

}  // namespace vorna
