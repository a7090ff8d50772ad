#include "csv/row_block.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>

#include "core/distinct_sketch.h"
#include "core/value_record.h"
#include "csv/cell_process.h"

namespace vorna {

namespace {

// Room for the unescaped texts of a block of ordinary rows; a row that needs
// more grows the arena of the block it starts.
constexpr size_t kArenaBytes = 32768;

constexpr size_t round_up(size_t n, size_t to) noexcept { return (n + to - 1) / to * to; }

// Whole 64-byte lines per column: 8 doubles.
constexpr size_t kValuesPerLine = 8;

}  // namespace

RowBlock::RowBlock(size_t n_cols, size_t capacity)
    : n_cols(n_cols),
      capacity(capacity),
      value_stride(round_up(capacity, kValuesPerLine)),
      cells(capacity * n_cols),
      values(value_stride * n_cols),
      has_number(n_cols),
      malformed(capacity) {}

bool RowBlock::add_row(const std::vector<std::string_view>& fields, const std::string& buffer) {
    const size_t r = rows;
    if (fields.size() != n_cols) {
        malformed[r] = 1;
        ++rows;
        return true;
    }
    std::string_view* row = cells.data() + r * n_cols;
    std::memcpy(row, fields.data(), n_cols * sizeof(std::string_view));
    if (!buffer.empty()) {
        // Views into the buffer, told apart by address (std::less orders
        // pointers into different objects too).
        const char* lo = buffer.data();
        const char* hi = lo + buffer.size();
        const std::less<const char*> before;
        auto in_buffer = [&](std::string_view f) {
            return !f.empty() && !before(f.data(), lo) && before(f.data(), hi);
        };
        size_t need = 0;
        for (size_t m = 0; m < n_cols; ++m)
            if (in_buffer(row[m])) need += row[m].size();
        if (need > arena.size() - arena_used) {
            if (arena_used != 0) return false;  // rows == r: the row is not taken
            arena.resize(std::max({need, 2 * arena.size(), kArenaBytes}));
        }
        for (size_t m = 0; m < n_cols; ++m) {
            if (!in_buffer(row[m])) continue;
            char* to = arena.data() + arena_used;
            std::memcpy(to, row[m].data(), row[m].size());
            arena_used += row[m].size();
            row[m] = std::string_view(to, row[m].size());
        }
    }
    malformed[r] = 0;
    ++rows;
    return true;
}

namespace {

// Rows [r, block.rows) of column m while its type is `Known`: the type tests
// fold away and the column's pointers stay in registers. With Known
// Unknown, the rows until the first non-null cell types the column. Returns
// the row it stopped at; `got_number` is set when some cell held a number.
template <CellKind Known>
size_t record_column_rows(RowBlock& block, const BlockTargets& to, size_t m, size_t r,
                          SketchTextBatch& texts, bool& got_number) {
    const size_t k = block.rows;
    const size_t n_cols = block.n_cols;
    ColumnAccumulator& acc = to.accumulators[m];
    const DistinctSketch sketch = to.sketches->sketch(m);
    CellKind& type = to.types[m];
    double* values = block.values.data() + m * block.value_stride;
    const std::string_view* cells = block.cells.data() + m;
    const uint8_t* malformed = block.malformed.data();
    const std::string_view null_token = to.null_token;
    const bool detect_dates = to.detect_dates;
    bool any = false;
    for (; r < k; ++r) {
        if (Known == CellKind::Unknown && type != CellKind::Unknown) break;
        // NaN until the cell yields a number: the pairs skip it.
        values[r] = std::numeric_limits<double>::quiet_NaN();
        if (malformed[r]) {
            acc.add_parse_error();
            continue;
        }
        const std::string_view t = cells[r * n_cols];
        any |= process_cell_inline<Known, false>(t.data(), t.size(), acc, sketch, type,
                                                 null_token, values[r], &texts, detect_dates);
    }
    got_number |= any;
    return r;
}

}  // namespace

void record_columns(RowBlock& block, const BlockTargets& to, size_t m0, size_t m1) {
    for (size_t m = m0; m < m1; ++m) {
        SketchTextBatch texts;
        bool got_number = false;
        size_t r = 0;
        if (to.types[m] == CellKind::Unknown)
            r = record_column_rows<CellKind::Unknown>(block, to, m, r, texts, got_number);
        if (r < block.rows) {
            switch (to.types[m]) {
                case CellKind::Int:
                    record_column_rows<CellKind::Int>(block, to, m, r, texts, got_number);
                    break;
                case CellKind::Float:
                    record_column_rows<CellKind::Float>(block, to, m, r, texts, got_number);
                    break;
                case CellKind::Bool:
                    record_column_rows<CellKind::Bool>(block, to, m, r, texts, got_number);
                    break;
                case CellKind::Datetime:
                    record_column_rows<CellKind::Datetime>(block, to, m, r, texts, got_number);
                    break;
                default:
                    record_column_rows<CellKind::Str>(block, to, m, r, texts, got_number);
                    break;
            }
        }
        // A datetime column's numbers feed its moments but never the pairs.
        block.has_number[m] = got_number && to.types[m] != CellKind::Datetime ? 1 : 0;
        // The column's numbers of the block, two-pass, while still cached.
        if (got_number) {
            const double* values = block.values.data() + m * block.value_stride;
            const size_t group = moment_rows(block.n_cols);
            for (size_t r = 0; r < block.rows; r += group)
                to.accumulators[m].add_moment_block(values + r, std::min(group, block.rows - r));
        }
        // The column's deferred integer keys and texts go in now, while
        // their slots are still cached from the prefetch; left for the next
        // block they would be evicted by the other columns' cells first.
        // Number keys wait for a whole batch, inserted in slot order.
        texts.flush(to.sketches->sketch(m));
        to.accumulators[m].ints.settle();
    }
}

void feed_pairs(const RowBlock& block, const BlockTargets& to, PairWindow& window) {
    const size_t k = block.rows;
    const size_t n_cols = block.n_cols;
    const size_t vs = block.value_stride;
    const int32_t* slot = to.pair_slot;
    for (size_t r0 = 0; r0 < k;) {
        const size_t rows = std::min(window.room(), k - r0);
        for (size_t m = 0; m < n_cols; ++m) {
            const int32_t s = slot != nullptr ? slot[m] : static_cast<int32_t>(m);
            if (s < 0) continue;
            double* out = window.column(static_cast<size_t>(s));
            if (block.has_number[m]) {
                std::memcpy(out, block.values.data() + m * vs + r0, rows * sizeof(double));
            } else {
                std::fill(out, out + rows, std::numeric_limits<double>::quiet_NaN());
            }
        }
        window.take(rows, to.pairs);
        r0 += rows;
    }
}

}  // namespace vorna
