#pragma once
// Profiles a table that arrives as record batches through the Arrow C Data
// Interface, into the same statistics and DatasetProfile as the CSV path.
// Runs on the caller's thread, or spreads the columns of a batch over a
// given pool; calls on one profiler must not overlap.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "arrow/arrow_decode.h"
#include "core/column_accumulator.h"
#include "core/pair_moments.h"
#include "core/pair_window.h"
#include "core/records.h"
#include "core/sketch_bank.h"

struct ArrowSchema;
struct ArrowArray;

namespace vorna {

class ThreadPool;
struct PartialState;

// Which format strings a profiler decodes. Listed: the integer, float, bool,
// text, date, time and timestamp formats ArrowProfiler has always read.
// Extended adds what the stream road reads as well: string and binary views,
// binary and large binary as texts, dictionaries (as their values), decimals
// (as binary64, noted in the profile's warnings) and durations (raw counts).
enum class ArrowFormats : uint8_t { Listed, Extended };

// Above this many columns no pair records exist (their count is quadratic).
inline constexpr int64_t kArrowMaxPairColumns = 1000;

class ArrowProfiler {
public:
    // detect_dates: dates, times, timestamps and durations are recorded as
    // microseconds with their unit and zone (off: raw tick counts).
    ArrowProfiler(std::string file_name, int64_t total_rows,
                  ArrowFormats formats = ArrowFormats::Listed, bool detect_dates = false);
    ArrowProfiler(const ArrowProfiler&) = delete;
    ArrowProfiler& operator=(const ArrowProfiler&) = delete;

    // schema_ptr and array_ptr are the addresses of an ArrowSchema and an
    // ArrowArray describing one record batch (a struct whose children are the
    // columns). Once both pass the first checks (not finalized, non-zero,
    // release callbacks present) the profiler owns them and releases the array
    // and then the schema on every way out. A refused batch changes no count.
    void consume_batch(uintptr_t schema_ptr, uintptr_t array_ptr);

    // The checks and recording of consume_batch for a batch the caller keeps
    // owning (a stream's schema serves every batch; the caller releases the
    // array). With a pool, the columns of a large batch are recorded by pool
    // tasks, each column by one task in row order, so the statistics are the
    // same as without one.
    void consume(const ArrowSchema& schema, const ArrowArray& array, ThreadPool* pool = nullptr);

    // The stream road counts its rows as they come and sets them last.
    void set_total_rows(int64_t rows) noexcept { total_rows_ = rows; }
    bool initialised() const noexcept { return initialised_; }

    // The first call builds the profile; later calls return copies of it.
    DatasetProfile finalize();
    // The statistics so far as a partial profile (a copy; the profiler goes
    // on). Throws std::logic_error once finalized.
    PartialState partial() const;

private:
    // What the first batch fixed about one column.
    struct Column {
        std::string format;  // as shown and compared with every later batch
        CellKind kind = CellKind::Unknown;
        arrow::Layout layout = arrow::Layout::None;
        bool warns = false;   // not decoded: all-null, one warning per format text
        bool listed = false;  // format goes to the column's unsupported_types
        bool dictionary = false;  // values in the dictionary, indices in the child
        arrow::Layout index_layout = arrow::Layout::None;
        int32_t decimal_bytes = 0;
        int32_t decimal_scale = 0;
        // Micros layouts (dates read): the conversion and what it means.
        int64_t micros_multiply = 1;
        int64_t micros_divide = 1;
        DatetimeUnit datetime_unit = DatetimeUnit::None;
        std::string datetime_zone;
    };

    // How this batch's child of one column is read.
    enum class ReadMode : uint8_t { Nulls, Unsupported, Values };
    struct ChildRead {
        ReadMode mode = ReadMode::Nulls;
        arrow::ColumnView view;
        arrow::ColumnView values;  // the dictionary of a dictionary column
        bool feeds_pairs = false;
    };

    std::vector<Column> plan_columns(const ArrowSchema& schema) const;
    void check_schema_matches(const ArrowSchema& schema) const;
    void check_children(const ArrowSchema& schema, const ArrowArray& array,
                        const std::vector<Column>& columns);
    static void check_views(int64_t c, const char* name, const Column& col, const ArrowArray& a,
                            int64_t rows, arrow::ColumnView& view);
    static void check_dictionary(int64_t c, const char* name, const Column& col,
                                 const ArrowArray& a, int64_t rows, ChildRead& read);
    void initialise(const ArrowSchema& schema, std::vector<Column> columns);
    void record_batch(const ArrowSchema& schema, int64_t rows, ThreadPool* pool);
    // `half`: which of the two sets of pair values a window uses (the spread
    // schedule fills one while the pairs read the other).
    void record_column(size_t c, int64_t first, int64_t rows, size_t half);
    // Rows [0, rows) of one set of pair values into the pair window.
    void feed_pair_window(int64_t rows, size_t half);
    double* pair_values(size_t half) noexcept {
        return pair_values_.data() + half * pair_slots() * window_rows_;
    }
    size_t pair_slots() const noexcept { return pair_window_ ? pair_window_->columns() : 0; }
    void warn_unsupported(const Column& column, const char* child_name);

    std::string file_name_;
    int64_t total_rows_;
    ArrowFormats formats_;
    bool detect_dates_ = false;
    bool initialised_ = false;
    bool finalized_ = false;
    bool skip_correlation_ = false;
    DatasetProfile stored_;
    std::vector<ColumnAccumulator> accumulators_;
    // Sparse until a column has raised many registers: a table of 100 000
    // short columns must not take 16 KiB of registers each.
    SketchBank sketches_;
    std::vector<PairMoments> pairs_;  // empty above kArrowMaxPairColumns columns
    std::vector<Column> columns_;
    std::vector<std::string> warned_;  // format texts already warned about
    std::vector<std::string> notes_;   // become the profile's warnings
    std::vector<ChildRead> batch_;     // per-batch scratch, sized once
    // The columns whose format can feed pairs get a place in the pair
    // window, fixed by the first batch (-1: none). The window runs on across
    // batches, so the pair records do not depend on how the rows were cut
    // into batches. A column with no numbers in some batch (all null, no
    // values buffer) gives that batch's rows as absent.
    std::vector<int32_t> pair_slot_;
    std::optional<PairWindow> pair_window_;  // none: fewer than two such columns
    // Per window of a batch each pair column's values as the window takes
    // them (place i at i * window_rows_ in each half).
    std::vector<double> pair_values_;
    size_t window_rows_ = 0;
};

}  // namespace vorna
