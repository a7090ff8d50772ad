#pragma once
#include <cstdint>
#include <vector>

#include "core/cell_kind.h"
#include "core/pair_columns.h"
#include "csv/chunk_plan.h"
#include "csv/csv_options.h"

namespace vorna {

// What the caller of a build chose that the plan depends on.
struct PlanChoices {
    int32_t threads = 0;              // chunks to cut; 0: from the size and the hardware
    bool is_sampled = false;
    bool correlate = false;
    uint64_t pair_memory_limit = 0;   // 0: a quarter of physical memory
    // Kinds decided elsewhere (the whole file's, for a byte range of it);
    // null: the type sample of the planned bytes decides.
    const std::vector<CellKind>* types = nullptr;
};

// The second stage of a CSV build, on the calling thread: how many chunks,
// where they are cut, one kind per column from a sample of the first
// records, and whether the chunks keep correlation pair records.
struct BuildPlan {
    int32_t threads = 1;  // the thread count chosen, which the chunk plan may not reach
    ChunkPlan chunks;
    // Each chunk's cells are recorded by two threads, divided by columns
    // (see BlockRecorder), and the file is cut into half as many chunks: on
    // a wide table every column then keeps one exact set per two threads,
    // where a chunk per thread made one per thread, and there is half as
    // much to merge.
    bool shared_chunks = false;
    // The chunks were cut at bare line feeds before anyone knew whether one
    // lies inside quotes; the chunk tasks find out (see run_chunks).
    bool speculative = false;
    std::vector<CellKind> types;
    // More than 50 sampled numeric columns without `correlate`.
    bool skip_pairs = false;
    // The pair records of all chunks would not fit in the memory allowed.
    bool pairs_too_large = false;
    // The columns that keep pair records: those the sample typed int or
    // float, and those it could not type.
    PairColumns pair_columns;

    bool no_pairs() const noexcept { return skip_pairs || pairs_too_large; }
    // The number of chunks to cut.
    int32_t chunk_target() const noexcept { return shared_chunks ? threads / 2 : threads; }
};

// Plans a build over [data, data + length). Writes the pre-skip notice (with
// VORNA_VERBOSE) and the pair memory notice to standard error.
BuildPlan plan_build(const char* data, uint64_t length, size_t n_cols, const CsvOptions& options,
                     const PlanChoices& choices);

}  // namespace vorna
