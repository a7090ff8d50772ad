#pragma once
// Profiles a table that arrives as record batches through the Arrow C Data
// Interface, into the same statistics and DatasetProfile as the CSV path.
// Runs on the caller's thread; calls on one profiler must not overlap.

#include <cstdint>
#include <string>
#include <vector>

#include "arrow/arrow_decode.h"
#include "core/column_accumulator.h"
#include "core/pair_moments.h"
#include "core/records.h"

struct ArrowSchema;
struct ArrowArray;

namespace vorna {

// Above this many columns no pair records exist (their count is quadratic).
inline constexpr int64_t kArrowMaxPairColumns = 1000;

class ArrowProfiler {
public:
    ArrowProfiler(std::string file_name, int64_t total_rows);
    ArrowProfiler(const ArrowProfiler&) = delete;
    ArrowProfiler& operator=(const ArrowProfiler&) = delete;

    // schema_ptr and array_ptr are the addresses of an ArrowSchema and an
    // ArrowArray describing one record batch (a struct whose children are the
    // columns). Once both pass the first checks (not finalized, non-zero,
    // release callbacks present) the profiler owns them and releases the array
    // and then the schema on every way out. A refused batch changes no count.
    void consume_batch(uintptr_t schema_ptr, uintptr_t array_ptr);

    // The first call builds the profile; later calls return copies of it.
    DatasetProfile finalize();

private:
    // What the first batch fixed about one column.
    struct Column {
        std::string format;  // as shown and compared with every later batch
        CellKind kind = CellKind::Unknown;
        arrow::Layout layout = arrow::Layout::None;
        bool warns = false;   // not decoded: all-null, one warning per format text
        bool listed = false;  // format goes to the column's unsupported_types
    };

    // How this batch's child of one column is read.
    enum class ReadMode : uint8_t { Nulls, Unsupported, Values };
    struct ChildRead {
        ReadMode mode = ReadMode::Nulls;
        arrow::ColumnView view;
        bool feeds_pairs = false;
    };

    static std::vector<Column> plan_columns(const ArrowSchema& schema);
    void check_schema_matches(const ArrowSchema& schema) const;
    void check_children(const ArrowSchema& schema, const ArrowArray& array,
                        const std::vector<Column>& columns);
    void initialise(const ArrowSchema& schema, std::vector<Column> columns);
    void record_batch(const ArrowSchema& schema, int64_t rows);
    void warn_unsupported(const Column& column, const char* child_name);

    std::string file_name_;
    int64_t total_rows_;
    bool initialised_ = false;
    bool finalized_ = false;
    bool skip_correlation_ = false;
    DatasetProfile stored_;
    std::vector<ColumnAccumulator> accumulators_;
    std::vector<uint8_t> registers_;  // column c at [c * 16384, (c + 1) * 16384)
    std::vector<PairMoments> pairs_;  // empty above kArrowMaxPairColumns columns
    std::vector<Column> columns_;
    std::vector<std::string> warned_;  // format texts already warned about
    std::vector<ChildRead> batch_;     // per-batch scratch, sized once
    std::vector<int64_t> pair_columns_;
};

}  // namespace vorna
