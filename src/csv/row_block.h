#pragma once
// A block of rows held back by the chunk scanner to be recorded column by
// column, and the two steps that record it: the cells of a column range,
// then the pair moments row by row.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/column_accumulator.h"
#include "core/pair_moments.h"
#include "core/pair_window.h"
#include "core/sketch_bank.h"

namespace vorna {

struct RowBlock {
    RowBlock(size_t n_cols, size_t capacity);

    // Appends a row split into `fields`; `buffer` is the splitter's buffer,
    // holding the fields that needed unescaping. Those are copied into the
    // block's own arena, so the splitter may reuse the buffer at once. False,
    // with the block unchanged, when they do not fit beside the texts already
    // there: the caller records the block and appends the row again.
    bool add_row(const std::vector<std::string_view>& fields, const std::string& buffer);
    // For a scanner that cuts fields straight into the block: the cells of
    // the next row, to be written in place and then taken, well formed or
    // not. The views are kept as written (nothing goes to the arena), so
    // what they point at must outlive the block's recording; a malformed
    // row's cells are never read.
    std::string_view* next_row() noexcept { return cells.data() + rows * n_cols; }
    void take_row(bool well_formed) noexcept {
        malformed[rows] = well_formed ? 0 : 1;
        ++rows;
    }
    bool full() const noexcept { return rows == capacity; }
    // Empties the block; the views of the rows it held are invalid after.
    void clear() noexcept {
        rows = 0;
        arena_used = 0;
    }

    const size_t n_cols;
    const size_t capacity;
    // Per-column stride of `values`, whole cache lines: with the block
    // recorded on two threads by column ranges, no line is written by both.
    const size_t value_stride;
    std::vector<std::string_view> cells;  // row r, column m at r * n_cols + m
    // The number each cell fed to the pairs, at m * value_stride + r (NaN
    // when it held none).
    std::vector<double> values;
    // 1 when some cell of column m held a number: a pair with a column
    // without one gets nothing from the block.
    std::vector<uint8_t> has_number;
    std::vector<uint8_t> malformed;       // 1 when row r had the wrong field count
    size_t rows = 0;
    // Unescaped texts of the rows held. Only resized while empty, so a view
    // into it stays put until clear().
    std::vector<char> arena;
    size_t arena_used = 0;
};

// Rows of a block taken by the moments, and the pairs, at a time: blocks
// are this size or a multiple of it, so that the moments see the same
// groups of rows however the rows were blocked (one thread or two), and
// give the same bits. About 4096 cells, at most 64 rows.
inline size_t moment_rows(size_t n_cols) noexcept {
    return n_cols == 0 ? 64 : std::clamp<size_t>(4096 / n_cols, 1, 64);
}

// Where a block's cells go: one task's accumulators, sketch registers,
// column types (a column still Unknown is typed by its first non-null cell)
// and pair records.
struct BlockTargets {
    ColumnAccumulator* accumulators = nullptr;
    SketchBank* sketches = nullptr;
    CellKind* types = nullptr;
    std::string_view null_token;
    bool detect_dates = false;  // CsvOptions::detect_dates
    PairMoments* pairs = nullptr;  // null when pairs are not fed
    // Per column its slot among the columns with pair records (-1: none),
    // and the number of those columns; null: every column, in order.
    const int32_t* pair_slot = nullptr;
    size_t pair_columns = 0;
    size_t n_cols = 0;
};

// Records the block's cells of columns [m0, m1), each column in row order.
// Calls for disjoint column ranges of one block touch disjoint memory.
void record_columns(RowBlock& block, const BlockTargets& to, size_t m0, size_t m1);

// Feeds every row's pairs of present numbers, in row order, through
// `window` (made for the targets' pair columns); every column's cells must
// be recorded first. Rows still in the window at the end go in with
// window.flush(to.pairs).
void feed_pairs(const RowBlock& block, const BlockTargets& to, PairWindow& window);

// The number of columns with pair records.
inline size_t pair_column_count(const BlockTargets& to) noexcept {
    return to.pair_slot != nullptr ? to.pair_columns : to.n_cols;
}

}  // namespace vorna
