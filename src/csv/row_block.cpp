#include "csv/row_block.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "core/distinct_sketch.h"
#include "csv/cell_process.h"

namespace vorna {

namespace {

// Room for the unescaped texts of a block of ordinary rows; a row that needs
// more grows the arena of the block it starts.
constexpr size_t kArenaBytes = 32768;

constexpr size_t round_up(size_t n, size_t to) noexcept { return (n + to - 1) / to * to; }

// Whole 64-byte lines per column: 8 doubles, 64 flags.
constexpr size_t kValuesPerLine = 8;
constexpr size_t kFlagsPerLine = 64;

}  // namespace

RowBlock::RowBlock(size_t n_cols, size_t capacity)
    : n_cols(n_cols),
      capacity(capacity),
      value_stride(round_up(capacity, kValuesPerLine)),
      present_stride(round_up(capacity, kFlagsPerLine)),
      cells(capacity * n_cols),
      values(value_stride * n_cols),
      present(present_stride * n_cols),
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
// the row it stopped at.
template <CellKind Known>
size_t record_column_rows(RowBlock& block, const BlockTargets& to, size_t m, size_t r,
                          SketchTextBatch& texts) {
    const size_t k = block.rows;
    const size_t n_cols = block.n_cols;
    ColumnAccumulator& acc = to.accumulators[m];
    const DistinctSketch sketch(to.registers + m * kSketchRegisters);
    int32_t& type = to.types[m];
    double* values = block.values.data() + m * block.value_stride;
    uint8_t* present = block.present.data() + m * block.present_stride;
    const std::string_view* cells = block.cells.data() + m;
    const uint8_t* malformed = block.malformed.data();
    const std::string_view null_token = to.null_token;
    for (; r < k; ++r) {
        if (Known == CellKind::Unknown && type != static_cast<int32_t>(CellKind::Unknown)) break;
        if (malformed[r]) {
            acc.add_parse_error();
            present[r] = 0;  // no number for the pairs
            continue;
        }
        const std::string_view t = cells[r * n_cols];
        present[r] = process_cell_inline<Known>(t.data(), t.size(), acc, sketch, type,
                                                null_token, values[r], &texts);
    }
    return r;
}

}  // namespace

void record_columns(RowBlock& block, const BlockTargets& to, size_t m0, size_t m1) {
    for (size_t m = m0; m < m1; ++m) {
        SketchTextBatch texts;
        size_t r = 0;
        if (to.types[m] == static_cast<int32_t>(CellKind::Unknown))
            r = record_column_rows<CellKind::Unknown>(block, to, m, r, texts);
        if (r < block.rows) {
            switch (static_cast<CellKind>(to.types[m])) {
                case CellKind::Int: record_column_rows<CellKind::Int>(block, to, m, r, texts); break;
                case CellKind::Float:
                    record_column_rows<CellKind::Float>(block, to, m, r, texts);
                    break;
                case CellKind::Bool: record_column_rows<CellKind::Bool>(block, to, m, r, texts); break;
                default: record_column_rows<CellKind::Str>(block, to, m, r, texts); break;
            }
        }
        // The column's deferred set keys and texts go in now, while their
        // slots are still cached from the prefetch; left for the next block
        // they would be evicted by the other columns' cells first.
        texts.flush(DistinctSketch(to.registers + m * kSketchRegisters));
        to.accumulators[m].numbers.settle();
        to.accumulators[m].ints.settle();
    }
}

namespace {

// Pairs fed side by side, row after row. The update of one pair is a chain
// through a division from one row to the next; a few pairs in flight at
// once keep the divider busy while each chain waits, and each pair's
// running values stay in registers for the whole block instead of going
// through memory at every row.
constexpr size_t kPairsAtOnce = 4;

struct PairStream {
    PairMoments* record;
    const double* x;  // the first column's numbers in this block
    const double* y;
    const uint8_t* has_x;
    const uint8_t* has_y;
};

// G pairs over the block's k rows; a row counts for a pair when both
// columns hold a number there.
template <size_t G>
void feed_pair_group(const PairStream* s, size_t k) {
    PairRunning run[G];
    for (size_t g = 0; g < G; ++g) run[g] = s[g].record->running();
    for (size_t r = 0; r < k; ++r) {
        for (size_t g = 0; g < G; ++g) {
            if (s[g].has_x[r] & s[g].has_y[r]) run[g].step(s[g].x[r], s[g].y[r]);
        }
    }
    for (size_t g = 0; g < G; ++g) s[g].record->store(run[g]);
}

}  // namespace

void feed_pairs(const RowBlock& block, const BlockTargets& to, std::vector<int32_t>& scratch) {
    const size_t k = block.rows;
    if (k == 0) return;
    const size_t n_cols = block.n_cols;
    const size_t vs = block.value_stride;
    const size_t ps = block.present_stride;
    const int64_t n = static_cast<int64_t>(n_cols);
    // Columns with a number in some row of the block: a pair with any other
    // column gets nothing from it. (A malformed row holds no number.)
    scratch.clear();
    for (size_t m = 0; m < n_cols; ++m) {
        const uint8_t* has = block.present.data() + m * ps;
        if (std::memchr(has, 1, k) != nullptr) scratch.push_back(static_cast<int32_t>(m));
    }
    PairStream group[kPairsAtOnce];
    size_t filled = 0;
    const size_t count = scratch.size();
    for (size_t ia = 0; ia + 1 < count; ++ia) {
        const size_t a = static_cast<size_t>(scratch[ia]);
        for (size_t ib = ia + 1; ib < count; ++ib) {
            const size_t b = static_cast<size_t>(scratch[ib]);
            PairStream& s = group[filled++];
            s.record = to.pairs + pair_index(static_cast<int64_t>(a), static_cast<int64_t>(b), n);
            s.x = block.values.data() + a * vs;
            s.y = block.values.data() + b * vs;
            s.has_x = block.present.data() + a * ps;
            s.has_y = block.present.data() + b * ps;
            if (filled == kPairsAtOnce) {
                feed_pair_group<kPairsAtOnce>(group, k);
                filled = 0;
            }
        }
    }
    for (size_t g = 0; g < filled; ++g) feed_pair_group<1>(group + g, k);
}

}  // namespace vorna
