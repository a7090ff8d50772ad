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

    // The build up to and including its merge stage (read input, plan and
    // sample, run chunks, merge): what build() then finishes. Throws as
    // build() does; an allocation failure passes as std::bad_alloc.
    MergedBuild build_merged(bool is_sampled, long sample_size, bool correlate);

private:
    // The finishing stages of build() (finish columns, choose
    // correlations), which use up `state`.
    DatasetProfile finish(MergedBuild& state, bool is_sampled, bool correlate);

    // Columns of the file being built, once known: an allocation failure
    // names them.
    size_t columns_seen_ = 0;
};

}  // namespace vorna
