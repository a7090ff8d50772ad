#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "csv/build_control.h"
#include "csv/build_input.h"
#include "csv/build_plan.h"
#include "csv/thread_pool.h"
#include "csv/worker_result.h"

namespace vorna {

// A CSV build stopped after its merge stage: every chunk's statistics merged
// into results[0], unfinished (the moments are not finalised, so the state
// can still be merged with another), with what the finishing stages need.
// It keeps the input alive, since the statistics may still point into its
// bytes; `control` outlives the mapping, whose fault handler reports to it.
struct MergedBuild {
    std::unique_ptr<BuildControl> control = std::make_unique<BuildControl>();
    std::unique_ptr<BuildInput> input = std::make_unique<BuildInput>();
    BuildPlan plan;
    std::vector<WorkerResult> results;  // results[0] holds the merged state
    int64_t rows = 0;                   // data rows of all chunks
    ThreadPool* pool = nullptr;         // the calling thread's, as the chunks left it
    double chunks_ms = 0;               // from the start to the end of the chunk tasks
    double merge_ms = 0;

    WorkerResult& merged() noexcept { return results[0]; }
    size_t n_cols() const noexcept { return input->names.size(); }
};

}  // namespace vorna
