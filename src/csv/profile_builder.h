#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/records.h"
#include "csv/chunk_run.h"
#include "csv/csv_options.h"
#include "csv/merged_build.h"

namespace vorna {

struct PartialState;

// Drives one CSV profile through its stages: read input (names, and the
// file's one mapping), plan and sample, run chunks (on the calling thread's
// pool), merge, finish columns, choose correlations.
class ProfileBuilder {
public:
    ProfileBuilder(std::string path, CsvOptions options)
        : path(std::move(path)), options(std::move(options)) {}

    DatasetProfile build(bool is_sampled, long sample_size, bool correlate);

    std::string path;
    CsvOptions options;
    std::function<void(int64_t)> progress;
    // Number of chunks to cut the file into; 0 chooses from the file size
    // and the hardware. Results must not depend on it, which tests check by
    // forcing it (also through VORNA_THREADS).
    int32_t threads = 0;
    // Called on the calling thread while the chunk tasks run: once as they
    // start, then about every 25 ms, with the bytes scanned so far and the
    // bytes to scan. Returning false stops the tasks at their next block
    // boundary, and build throws BuildCancelled. May be empty.
    std::function<bool(uint64_t done, uint64_t total)> tick;
    // Tests: runs once the rows' mapping exists, before any row is read.
    std::function<void()> on_mapped;
    // Bytes the correlation pair records of all chunks may take; beyond it
    // correlation is skipped. 0: a quarter of physical memory (or
    // VORNA_PAIR_MEMORY_MB when set).
    uint64_t pair_memory_limit = 0;
    // Set: build stops once the chunk results are merged, moves that state
    // here instead of finishing the columns, and returns an empty profile.
    PartialState* partial_out = nullptr;
    // Set: only bytes [range_begin, range_end) of the file are read. The
    // range must start at a line start (see plan_file_ranges); its first
    // line is a header only when it starts at 0.
    bool has_range = false;
    uint64_t range_begin = 0;
    uint64_t range_end = 0;
    // Column kinds that replace the type sample, so every range of one file
    // reads under the kinds of the whole file. Empty: the sample decides.
    std::vector<CellKind> forced_kinds;
    // Set: the rows are these bytes, with these column names, and `path`
    // only names their source (a block of a decompressed stream, cut at
    // record ends). They begin with the header line only when
    // options.has_header is set, and must outlive build().
    bool has_given_bytes = false;
    const char* given_bytes = nullptr;
    uint64_t given_length = 0;
    std::vector<std::string> given_names;

    // The build up to and including its merge stage (read input, plan and
    // sample, run chunks, merge): what build() then finishes. Throws as
    // build() does; an allocation failure passes as std::bad_alloc.
    MergedBuild build_merged(bool is_sampled, long sample_size, bool correlate);

private:
    // The finishing stages of build() (finish columns, choose
    // correlations), which use up `state`.
    DatasetProfile finish(MergedBuild& state, bool is_sampled, bool correlate);
    // Moves the merged, unfinished state into *partial_out.
    void hand_out_partial(MergedBuild& state, bool is_sampled, bool correlate);

    // Columns of the file being built, once known: an allocation failure
    // names them.
    size_t columns_seen_ = 0;
};

}  // namespace vorna
