// One chunk task: cuts its byte range into records and fields and records
// every cell in the task's own accumulators, sketches and pair moments.
#include "csv/chunk_scanner.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/distinct_sketch.h"
#include "core/pair_moments.h"
#include "csv/cell_process.h"
#include "csv/record_split.h"
#include "csv/record_split_variants.h"

namespace vorna {

namespace {

// Offset of the next line feed at or after `from`, or len. A bare search:
// quotes are not looked at.
inline uint64_t next_line_feed(const char* data, uint64_t len, uint64_t from) noexcept {
    if (from >= len) return len;
    const void* p = std::memchr(data + from, '\n', len - from);
    return p != nullptr ? static_cast<uint64_t>(static_cast<const char*>(p) - data) : len;
}

inline uint64_t past_next_line_feed(const char* data, uint64_t len, uint64_t from) noexcept {
    const uint64_t feed = next_line_feed(data, len, from);
    return feed < len ? feed + 1 : len;
}

// End of a record whose first line ended inside quotes: scans on from the
// line feed at `feed` in the in-quote state until a line feed outside
// quotes, or the end of the file.
inline uint64_t multi_line_record_end(const char* data, uint64_t len, uint64_t feed, char quote,
                                      char escape) noexcept {
    bool inside = true;
    uint64_t i = feed + 1;
    while (i < len) {
        const char c = data[i];
        // The escape and quote rules come first, even for a line feed byte.
        if (c == '\n' && !inside && !(c == escape && i + 1 < len) && c != quote) return i;
        quote_step(data, len, i, inside, quote, escape);
    }
    return len;
}

// Columns recorded side by side within a block: each column's moment update
// is a chain through a division from one cell to the next, and a few
// independent chains can overlap where one alone would wait.
constexpr size_t kColumnsAtOnce = 4;

// Rows held back to be recorded column by column. On a wide table a
// row-by-row walk touches every column's sets and sketch between two cells
// of one column, so their cache lines (and the prefetches of the deferred
// set keys) are gone by the time the column comes round again; a block of
// rows gives each column a run of cells in a row instead. About 4096 cells
// per block, at most 64 rows.
struct RowBlock {
    explicit RowBlock(size_t n_cols)
        : capacity(n_cols == 0 ? 64 : std::clamp<size_t>(4096 / n_cols, 1, 64)),
          cells(capacity * n_cols),
          values(capacity * n_cols),
          present(capacity * n_cols),
          malformed(capacity) {}

    const size_t capacity;
    std::vector<std::string_view> cells;  // row r, column m at r * n_cols + m
    std::vector<double> values;           // the number each cell fed to the pairs
    std::vector<uint8_t> present;         // 1 when the cell holds such a number
    std::vector<uint8_t> malformed;       // 1 when row r had the wrong field count
    size_t rows = 0;
};

}  // namespace

void scan_chunk(const ChunkTask& task) {
    const CsvOptions options = *task.options;
    WorkerResult& result = (*task.results)[static_cast<size_t>(task.worker_index)];
    const std::vector<std::string>& names = *task.column_names;
    const size_t n_cols = names.size();

    result.accumulators.resize(n_cols);
    result.registers.assign(n_cols * kSketchRegisters, 0);
    if (!task.skip_pairs) result.pairs = make_pair_array(static_cast<int64_t>(n_cols));
    std::vector<int32_t> types(task.column_types->begin(), task.column_types->end());
    types.resize(n_cols, static_cast<int32_t>(CellKind::Unknown));
    for (size_t m = 0; m < n_cols; ++m) {
        result.accumulators[m].name = names[m];
        result.accumulators[m].type = types[m];
    }

    const char* data = task.file_bytes;
    const uint64_t len = task.file_length;
    if (data == nullptr) return;  // reported by the builder as a failed worker

    std::atomic<bool>* const quoted_line_break = task.quoted_line_break;
    auto give_up = [&] {
        quoted_line_break->store(true, std::memory_order_relaxed);
        result.rows = 0;
    };

    uint64_t cursor = task.chunk_start;
    if (cursor == 0) {
        if (len > 2 && std::memcmp(data, "\xEF\xBB\xBF", 3) == 0) cursor = 3;  // UTF-8 mark
        if (task.skip_first_line) {
            const uint64_t feed = next_line_feed(data, len, cursor);
            if (quoted_line_break != nullptr && feed < len &&
                has_open_quote(data + cursor, feed - cursor, options.quote_char, 0)) {
                give_up();
                return;
            }
            cursor = feed < len ? feed + 1 : len;
        }
    } else if (cursor <= len && data[cursor - 1] != '\n') {
        // Not at a line start: the previous chunk finishes this line.
        cursor = past_next_line_feed(data, len, cursor);
    }

    const char delimiter = options.delimiter;
    const char quote = options.quote_char;
    const char escape = options.escape_char;
    const std::string_view null_token = options.null_token;
    const uint64_t stop = task.chunk_end < len ? task.chunk_end : len;
    const bool feed_pairs = !task.skip_pairs && n_cols > 1;

    std::vector<std::string_view> fields;
    fields.reserve(n_cols + 4);
    std::string buffer;
    buffer.reserve(4096);
    RowBlock block(n_cols);
    std::vector<int32_t> present;  // columns with a number in the row being paired
    present.reserve(n_cols);
    ColumnAccumulator* accs = result.accumulators.data();
    uint8_t* registers = result.registers.data();
    PairMoments* pairs = result.pairs.data();
    const int64_t n = static_cast<int64_t>(n_cols);
    int64_t rows = 0;
    const SplitRecordFn split = selected_split_record();

    // Records every cell of the block, kColumnsAtOnce columns at a time (each
    // column sees its cells in row order, as a row-by-row walk would give
    // them), then feeds the pairs row by row.
    auto flush = [&] {
        const size_t k = block.rows;
        if (k == 0) return;
        for (size_t m0 = 0; m0 < n_cols; m0 += kColumnsAtOnce) {
            const size_t m1 = std::min(m0 + kColumnsAtOnce, n_cols);
            for (size_t r = 0; r < k; ++r) {
                if (block.malformed[r]) {
                    for (size_t m = m0; m < m1; ++m) accs[m].add_parse_error();
                    continue;
                }
                for (size_t m = m0; m < m1; ++m) {
                    const size_t at = r * n_cols + m;
                    const std::string_view t = block.cells[at];
                    const DistinctSketch sketch(registers + m * kSketchRegisters);
                    block.present[at] = process_cell_inline(t.data(), t.size(), accs[m], sketch,
                                                            types[m], null_token, block.values[at]);
                }
            }
            // The columns' deferred set keys go in now, while their slots
            // are still cached from the prefetch; left for the next block
            // they would be evicted by the other columns' cells first.
            for (size_t m = m0; m < m1; ++m) {
                accs[m].numbers.settle();
                accs[m].ints.settle();
            }
        }
        if (feed_pairs) {
            for (size_t r = 0; r < k; ++r) {
                if (block.malformed[r]) continue;
                const uint8_t* row_present = block.present.data() + r * n_cols;
                const double* values = block.values.data() + r * n_cols;
                present.clear();
                for (size_t m = 0; m < n_cols; ++m)
                    if (row_present[m]) present.push_back(static_cast<int32_t>(m));
                // Pairs of present columns only; the record of (a, b) sits at
                // row_base(a) + b.
                const size_t count = present.size();
                for (size_t ia = 0; ia + 1 < count; ++ia) {
                    const int64_t a = present[ia];
                    const int64_t row_base = pair_index(a, a + 1, n) - (a + 1);
                    const double x = values[a];
                    for (size_t ib = ia + 1; ib < count; ++ib) {
                        const int64_t b = present[ib];
                        pairs[row_base + b].add(x, values[b]);
                    }
                }
            }
        }
        block.rows = 0;
    };

    while (cursor < stop) {
        const uint64_t start = cursor;
        const uint64_t feed = next_line_feed(data, len, start);
        uint64_t end = feed;  // the record is [start, end)
        cursor = feed < len ? feed + 1 : len;
        if (feed < len && has_open_quote(data + start, feed - start, quote, escape)) {
            if (quoted_line_break != nullptr) {
                give_up();
                return;
            }
            end = multi_line_record_end(data, len, feed, quote, escape);
            cursor = end < len ? end + 1 : len;
        }
        uint64_t size = end - start;
        if (size > 0 && data[end - 1] == '\r') --size;
        if (size > kMaxRecordBytes) {
            flush();
            result.error = kRecordTooLongMessage;
            result.rows = rows;
            return;
        }
        if (size == 0) {
            // A blank line is skipped, except as the file's last line, or a
            // lone CR when records may span lines: a row of one empty field.
            const bool last_line = cursor >= len;
            const bool lone_cr = task.quoted_newline && data[start] != '\n';
            if (!last_line && !lone_cr) continue;
        }

        split(data + start, size, delimiter, quote, escape, fields, buffer);
        const size_t r = block.rows++;
        if (fields.size() != n_cols) {
            block.malformed[r] = 1;
        } else {
            block.malformed[r] = 0;
            std::memcpy(block.cells.data() + r * n_cols, fields.data(),
                        n_cols * sizeof(std::string_view));
            ++rows;
        }
        // Unescaped fields live in `buffer`, which the next split reuses:
        // such a row ends its block at once.
        if (block.rows == block.capacity || !buffer.empty()) {
            if (quoted_line_break != nullptr &&
                quoted_line_break->load(std::memory_order_relaxed)) {
                result.rows = 0;
                return;
            }
            flush();
        }
        if (task.row_limit > 0 && rows >= task.row_limit) break;
    }
    flush();
    result.rows = rows;
    result.ok = true;
}

}  // namespace vorna
