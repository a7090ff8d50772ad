#pragma once
#include <cstddef>

#include "core/records.h"
#include "csv/build_plan.h"
#include "csv/thread_pool.h"
#include "csv/worker_result.h"

namespace vorna {

// The fifth stage of a CSV build: finishes the moments of every merged
// column and turns it into its ColumnProfile, spread over `tasks` tasks of
// `pool` (listing a column's distinct values formats and ranks up to
// 100 000 of them: on a wide table that is most of the time after the
// scan), then appends the columns to `out` in order.
void finish_columns(WorkerResult& merged, ThreadPool& pool, size_t tasks, DatasetProfile& out);

// The sixth stage: the correlations of the merged pairs, or the reason there
// are none. Writes the threshold notice to standard error when more than 50
// columns ended numeric without `correlate`.
void choose_correlations(DatasetProfile& out, const WorkerResult& merged, const BuildPlan& plan,
                         bool correlate);

}  // namespace vorna
