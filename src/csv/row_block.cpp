#include "csv/row_block.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "core/distinct_sketch.h"
#include "csv/cell_process.h"

namespace vorna {

namespace {

// Columns recorded side by side within a block: each column's moment update
// is a chain through a division from one cell to the next, and a few
// independent chains can overlap where one alone would wait.
constexpr size_t kColumnsAtOnce = 4;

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

void record_columns(RowBlock& block, const BlockTargets& to, size_t m0, size_t m1) {
    const size_t k = block.rows;
    const size_t n_cols = block.n_cols;
    const size_t vs = block.value_stride;
    const size_t ps = block.present_stride;
    ColumnAccumulator* accs = to.accumulators;
    for (size_t g0 = m0; g0 < m1; g0 += kColumnsAtOnce) {
        const size_t g1 = std::min(g0 + kColumnsAtOnce, m1);
        for (size_t r = 0; r < k; ++r) {
            if (block.malformed[r]) {
                for (size_t m = g0; m < g1; ++m) accs[m].add_parse_error();
                continue;
            }
            const std::string_view* row = block.cells.data() + r * n_cols;
            for (size_t m = g0; m < g1; ++m) {
                const std::string_view t = row[m];
                const DistinctSketch sketch(to.registers + m * kSketchRegisters);
                block.present[m * ps + r] =
                    process_cell_inline(t.data(), t.size(), accs[m], sketch, to.types[m],
                                        to.null_token, block.values[m * vs + r]);
            }
        }
        // The columns' deferred set keys go in now, while their slots are
        // still cached from the prefetch; left for the next block they would
        // be evicted by the other columns' cells first.
        for (size_t m = g0; m < g1; ++m) {
            accs[m].numbers.settle();
            accs[m].ints.settle();
        }
    }
}

void feed_pairs(const RowBlock& block, const BlockTargets& to, std::vector<int32_t>& scratch) {
    const size_t n_cols = block.n_cols;
    const size_t vs = block.value_stride;
    const size_t ps = block.present_stride;
    const int64_t n = static_cast<int64_t>(n_cols);
    PairMoments* pairs = to.pairs;
    for (size_t r = 0; r < block.rows; ++r) {
        if (block.malformed[r]) continue;
        scratch.clear();
        for (size_t m = 0; m < n_cols; ++m)
            if (block.present[m * ps + r]) scratch.push_back(static_cast<int32_t>(m));
        // Pairs of present columns only; the record of (a, b) sits at
        // row_base(a) + b.
        const size_t count = scratch.size();
        for (size_t ia = 0; ia + 1 < count; ++ia) {
            const int64_t a = scratch[ia];
            const int64_t row_base = pair_index(a, a + 1, n) - (a + 1);
            const double x = block.values[static_cast<size_t>(a) * vs + r];
            for (size_t ib = ia + 1; ib < count; ++ib) {
                const int64_t b = scratch[ib];
                pairs[row_base + b].add(x, block.values[static_cast<size_t>(b) * vs + r]);
            }
        }
    }
}

}  // namespace vorna
