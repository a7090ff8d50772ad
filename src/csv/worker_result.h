#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "core/column_accumulator.h"
#include "core/pair_columns.h"
#include "core/sketch_bank.h"
#include "core/pair_moments.h"
#include "csv/build_control.h"
#include "csv/csv_options.h"
#include "csv/thread_pool.h"

namespace vorna {

// Output of one chunk task; task k writes only results[k].
struct WorkerResult {
    std::vector<ColumnAccumulator> accumulators;
    SketchBank sketches;  // one DistinctSketch per column
    // Records of the pairs of ChunkTask::pair_columns; empty when correlation
    // is skipped.
    std::vector<PairMoments> pairs;
    int64_t rows = 0;
    bool ok = false;
    std::string error;
    // Set, with ok false, when the task ran out of memory: what it was
    // allocating ("correlation pairs", "column statistics").
    const char* out_of_memory_for = nullptr;
};

// Inputs of one chunk task. Pointers stay valid: the builder waits for every
// task before it goes on.
struct ChunkTask {
    const CsvOptions* options = nullptr;  // the task works on its own copy
    int32_t worker_index = 0;
    const char* file_bytes = nullptr;
    uint64_t file_length = 0;
    uint64_t chunk_start = 0;
    uint64_t chunk_end = 0;
    // The plan fell back to one chunk for a quoted line break. Records are
    // read the same either way; the flag only tells why there is one chunk.
    bool quoted_newline = false;
    bool skip_first_line = false;
    const std::vector<std::string>* column_names = nullptr;
    const std::vector<CellKind>* column_types = nullptr;
    std::vector<WorkerResult>* results = nullptr;
    int64_t row_limit = 0;
    bool skip_pairs = false;
    // The columns that keep pair records (see PairColumns); null: every
    // column.
    const PairColumns* pair_columns = nullptr;
    // Set when the plan was cut at bare line feeds, before anyone knew
    // whether a line feed lies inside quotes: the task then checks every
    // line it reads (a header line too) and, at the first one that ends
    // inside quotes, raises this flag and gives up, as do the other tasks
    // once they see it. Its result is then not used.
    std::atomic<bool>* quoted_line_break = nullptr;
    // Set: the task records its cells together with a helper task on this
    // pool, divided by columns (see BlockRecorder); the pool should have a
    // thread free for it. Null: on the task's own thread only.
    ThreadPool* helper_pool = nullptr;
    // The build's control block: the task stops at a block boundary once
    // it says so (its result is then not used), and reports its progress
    // there. Null: neither.
    BuildControl* control = nullptr;
};

}  // namespace vorna
