#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/records.h"
#include "csv/csv_options.h"

namespace vorna {

struct PartialState;

// Drives one CSV profile: header, mapping, chunk plan, type sample, chunk
// tasks on the calling thread's pool, merge, finalisation, correlations.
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
    // Column kinds (CellKind codes) that replace the type sample, so every
    // range of one file reads under the kinds of the whole file. Empty: the
    // sample decides.
    std::vector<int32_t> forced_kinds;

private:
    // build's work; n_cols is set as soon as the column count is known, for
    // the message of an allocation failure.
    DatasetProfile run(bool is_sampled, long sample_size, bool correlate, size_t& n_cols);
};

struct WorkerResult;

// A column the type sample left Unknown takes the kind of its first value
// in the file: the type of the first result, in chunk order, whose task met
// a value in it. Other columns keep their sampled type.
std::vector<int32_t> settle_untyped_columns(const std::vector<int32_t>& sampled,
                                            const std::vector<WorkerResult>& results);
// The chunks (ascending) whose task gave such a column a kind other than
// the settled one: they must be read again under the settled types.
std::vector<int32_t> chunks_typed_otherwise(const std::vector<int32_t>& sampled,
                                            const std::vector<int32_t>& settled,
                                            const std::vector<WorkerResult>& results);

inline constexpr const char* kFileChangedMessage =
    "[vorna] The file changed while it was being read: ";

// Throws the build's failure for the first result, in chunk order, whose
// task did not finish; later results are not looked at. A task that ran out
// of memory is reported as that, naming the file and its column count.
void check_chunk_results(const std::vector<WorkerResult>& results, const std::string& path = {},
                         size_t n_cols = 0);

// "[vorna] not enough memory for WHAT of PATH: N columns"
std::string out_of_memory_message(const char* what, const std::string& path, size_t n_cols);

}  // namespace vorna
