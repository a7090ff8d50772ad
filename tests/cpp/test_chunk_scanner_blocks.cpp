// The chunk scanner records rows in blocks, column by column. Whatever the
// block boundaries (full blocks, rows whose unescaped texts no longer fit in
// the block, malformed rows, a row limit inside a block), every accumulator,
// sketch and pair record must come out as a plain row-by-row walk over the
// same cells leaves it (the moments up to rounding: blocks go in two-pass).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "core/cell_kind.h"
#include "core/distinct_sketch.h"
#include "core/pair_moments.h"
#include "csv/cell.h"
#include "csv/chunk_scanner.h"
#include "simd/record_split.h"

namespace {

using vorna::CellKind;
using vorna::ColumnAccumulator;
using vorna::WorkerResult;

struct Table {
    std::vector<CellKind> types;
    std::vector<std::vector<std::string>> rows;  // cell texts as the scanner sees them
    std::string file;                            // header plus the rows as CSV
};

// Deterministic cells of every kind: numbers, nulls, mismatches, texts with
// doubled quotes, and now and then a row one field short. With `multi_line`
// some quoted texts also hold line breaks; with `long_texts` some are
// kilobytes of doubled quotes, up to more than a block keeps for unescaped
// texts at first.
Table make_table(size_t n_cols, size_t n_rows, uint64_t seed, bool multi_line = false,
                 bool long_texts = false) {
    Table t;
    const CellKind cycle[] = {CellKind::Int, CellKind::Float, CellKind::Bool, CellKind::Str,
                              CellKind::Unknown};
    for (size_t m = 0; m < n_cols; ++m) t.types.push_back(cycle[m % 5]);
    uint64_t s = seed;
    auto next = [&s] {
        s = s * 6364136223846793005ULL + 1442695040888963407ULL;
        return s >> 33;
    };
    for (size_t m = 0; m < n_cols; ++m) {
        if (m > 0) t.file += ',';
        t.file += 'c';
        t.file += std::to_string(m);
    }
    t.file += '\n';
    for (size_t r = 0; r < n_rows; ++r) {
        const bool short_row = next() % 23 == 0;
        const size_t fields = short_row ? n_cols - 1 : n_cols;
        std::vector<std::string> row;
        std::string line;
        for (size_t m = 0; m < fields; ++m) {
            const uint64_t v = next();
            std::string cell, csv;
            if (v % 11 == 0) {
                cell = v % 2 ? "" : "NA";
            } else if (v % 17 == 0) {
                cell.append(1, 'x').append(std::to_string(v % 50));  // a mismatch outside str columns
            } else if (t.types[m] == CellKind::Bool) {
                cell = v % 3 ? "true" : "False";
            } else if (t.types[m] == CellKind::Float) {
                cell = std::to_string(static_cast<double>(v % 100000) / 7.0 - 4000.0);
            } else if (t.types[m] == CellKind::Str && v % 7 == 0) {
                const char digit = static_cast<char>('0' + v % 9);
                cell.append("say \"").append(1, digit).append(1, '"');
                csv.append("\"say \"\"").append(1, digit).append("\"\"");
                if (multi_line && v % 3 == 0) {
                    cell.append("\nand\r\n").append(1, digit);
                    csv.append("\nand\r\n").append(1, digit);
                }
                if (long_texts && v % 13 == 0) {
                    const size_t n = 1000 + v % 20000;
                    for (size_t i = 0; i < n; ++i) cell.append("\"x");
                    for (size_t i = 0; i < n; ++i) csv.append("\"\"x");
                }
                csv.append(1, '"');
            } else {
                cell = std::to_string(static_cast<int64_t>(v % 2000) - 1000);
            }
            if (csv.empty()) csv = cell;
            row.push_back(cell);
            if (m > 0) line += ',';
            line += csv;
        }
        if (line.empty() && !row.empty()) {
            // A blank line is no row at all: make it a one-field row.
            line = "NA";
            row.back() = line;
        }
        t.file += line;
        t.file += '\n';
        t.rows.push_back(std::move(row));
    }
    return t;
}

// With `helper`, the chunk records its cells with a helper thread (the file
// is then taken to have quoted line breaks, as it would be).
WorkerResult scan(const Table& t, int64_t row_limit, bool helper = false) {
    vorna::CsvOptions options;
    std::vector<std::string> names;
    for (size_t m = 0; m < t.types.size(); ++m) {
        names.emplace_back(1, 'c');
        names.back() += std::to_string(m);
    }
    std::vector<WorkerResult> results(1);
    vorna::ChunkTask task;
    task.options = &options;
    task.file_bytes = t.file.data();
    task.file_length = t.file.size();
    task.chunk_start = 0;
    task.chunk_end = t.file.size();
    task.skip_first_line = true;
    task.column_names = &names;
    task.column_types = &t.types;
    task.results = &results;
    task.row_limit = row_limit;
    task.quoted_newline = helper;
    vorna::ThreadPool helper_pool(1);
    task.helper_pool = helper ? &helper_pool : nullptr;
    vorna::scan_chunk(task);
    return std::move(results[0]);
}

// The same cells recorded one row at a time.
WorkerResult walk_rows(const Table& t, int64_t row_limit) {
    const size_t n_cols = t.types.size();
    WorkerResult w;
    w.accumulators.resize(n_cols);
    w.sketches = vorna::SketchBank(n_cols);
    w.pairs = vorna::make_pair_array(static_cast<int64_t>(n_cols));
    std::vector<CellKind> types = t.types;
    for (size_t m = 0; m < n_cols; ++m) w.accumulators[m].type = types[m];
    std::vector<double> values(n_cols);
    std::vector<bool> present(n_cols);
    for (const auto& row : t.rows) {
        if (row.size() != n_cols) {
            for (auto& acc : w.accumulators) acc.add_parse_error();
            continue;
        }
        for (size_t m = 0; m < n_cols; ++m) {
            const vorna::DistinctSketch sketch = w.sketches.sketch(m);
            present[m] = vorna::process_cell(row[m].data(), row[m].size(), w.accumulators[m],
                                             sketch, types[m], "", values[m]);
        }
        for (size_t a = 0; a < n_cols; ++a)
            for (size_t b = a + 1; b < n_cols; ++b)
                if (present[a] && present[b])
                    w.pairs[vorna::pair_index(a, b, n_cols)].add(values[a], values[b]);
        if (++w.rows == row_limit) break;
    }
    return w;
}

std::vector<std::string> sorted_texts(const ColumnAccumulator& acc) {
    std::vector<std::string> out;
    acc.texts.for_each([&](std::string_view s) { out.emplace_back(s); });
    std::sort(out.begin(), out.end());
    return out;
}

void expect_near_rel(double got, double want, double size, const char* what) {
    EXPECT_LE(std::fabs(got - want), 1e-12 * size) << what << ": " << got << " against " << want;
}

void expect_same(const WorkerResult& got, const WorkerResult& want) {
    ASSERT_EQ(got.rows, want.rows);
    ASSERT_EQ(got.accumulators.size(), want.accumulators.size());
    for (size_t m = 0; m < want.accumulators.size(); ++m) {
        SCOPED_TRACE("column " + std::to_string(m));
        const ColumnAccumulator& g = got.accumulators[m];
        const ColumnAccumulator& w = want.accumulators[m];
        EXPECT_EQ(g.type, w.type);
        EXPECT_EQ(g.total_count, w.total_count);
        EXPECT_EQ(g.null_count, w.null_count);
        EXPECT_EQ(g.type_mismatch_count, w.type_mismatch_count);
        EXPECT_EQ(g.parse_error_count, w.parse_error_count);
        EXPECT_EQ(g.valid_count, w.valid_count);
        // The scanner takes each column's numbers of a block two-pass, the
        // walk one at a time: the moments agree up to rounding, each
        // measured against its natural size (a spread of sqrt(m2 / n)).
        EXPECT_EQ(g.moment_count, w.moment_count);
        EXPECT_EQ(g.moment_scale, w.moment_scale);
        const double n = std::max<double>(static_cast<double>(w.moment_count), 1);
        const double spread = std::sqrt(w.m2 / n);
        expect_near_rel(g.mean, w.mean, std::fabs(w.mean) + spread, "mean");
        expect_near_rel(g.m2, w.m2, w.m2, "m2");
        expect_near_rel(g.m3, w.m3, n * spread * spread * spread, "m3");
        expect_near_rel(g.m4, w.m4, w.m4, "m4");
        EXPECT_EQ(g.val_min, w.val_min);
        EXPECT_EQ(g.val_max, w.val_max);
        EXPECT_EQ(g.exact_int_sum, w.exact_int_sum);
        EXPECT_EQ(g.text_len_sum, w.text_len_sum);
        EXPECT_EQ(g.sample.values, w.sample.values);
        EXPECT_EQ(g.numbers.size(), w.numbers.size());
        EXPECT_EQ(g.ints.size(), w.ints.size());
        EXPECT_EQ(sorted_texts(g), sorted_texts(w));
    }
    for (size_t m = 0; m < want.sketches.size(); ++m)
        EXPECT_EQ(got.sketches.registers(m), want.sketches.registers(m)) << "column " << m;
    ASSERT_EQ(got.pairs.size(), want.pairs.size());
    for (size_t p = 0; p < want.pairs.size(); ++p) {
        const vorna::PairMoments& g = got.pairs[p];
        const vorna::PairMoments& w = want.pairs[p];
        SCOPED_TRACE("pair " + std::to_string(g.col_a) + "," + std::to_string(g.col_b));
        ASSERT_EQ(g.n, w.n);
        const double n = std::max<double>(static_cast<double>(w.n), 1);
        expect_near_rel(g.mean_a, w.mean_a, std::fabs(w.mean_a) + std::sqrt(w.m2_a / n), "mean_a");
        expect_near_rel(g.mean_b, w.mean_b, std::fabs(w.mean_b) + std::sqrt(w.m2_b / n), "mean_b");
        expect_near_rel(g.m2_a, w.m2_a, w.m2_a, "m2_a");
        expect_near_rel(g.m2_b, w.m2_b, w.m2_b, "m2_b");
        expect_near_rel(g.co_moment, w.co_moment, std::sqrt(w.m2_a * w.m2_b), "co_moment");
    }
}

// With a helper thread the columns of every block are shared out between
// two threads, the division moving with their load: the long cases let it
// move many times.
TEST(ScanChunkBlocks, SameAsRowByRowWalk) {
    const struct {
        const char* name;
        size_t cols;
        size_t rows;
        int64_t row_limit;
        bool multi_line;
        bool long_texts;
        bool helper;
    } cases[] = {
        {"narrow, many full blocks", 7, 700, 0, false, false, false},
        {"wide, short blocks", 150, 120, 0, false, false, false},
        {"row limit inside a block", 7, 700, 100, false, false, false},
        {"multi-line, long unescaped texts", 7, 3000, 0, true, true, false},
        {"helper, multi-line", 9, 120000, 0, true, false, true},
        {"helper, two columns", 2, 120000, 0, true, false, true},
        {"helper, wide", 150, 6000, 0, true, false, true},
        {"helper, long unescaped texts", 9, 8000, 0, true, true, true},
        {"helper, row limit", 9, 5000, 3001, true, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Table t = make_table(c.cols, c.rows, 42 + c.cols, c.multi_line, c.long_texts);
        const WorkerResult got = scan(t, c.row_limit, c.helper);
        ASSERT_TRUE(got.ok);
        expect_same(got, walk_rows(t, c.row_limit));
    }
}

// A number set that passes the distinct limit mid-chunk leaves its values
// for the sketch behind, and the values after it go to the sketch at once:
// the registers must still be those of every value, with or without a
// helper, and whether the limit falls early or at the last row.
TEST(ScanChunkBlocks, SketchKeepsEveryValueOfASetPastTheLimit) {
    for (const size_t rows : {size_t{100099}, size_t{100102}, size_t{130000}}) {
        Table t;
        t.types = {CellKind::Float, CellKind::Int, CellKind::Float};
        t.file = "a,b,c\n";
        for (size_t r = 0; r < rows; ++r) {
            // Column a: a new number each row but zero now and then (its
            // own slot beside the table); c: the same 500 numbers again.
            const std::string a = r % 1000 == 7 ? "-0.0" : std::to_string(r) + ".25";
            const std::string b = std::to_string(static_cast<int64_t>(r % 3000) - 1500);
            const std::string c = std::to_string(r % 500) + ".5";
            t.rows.push_back({a, b, c});
            t.file += a + "," + b + "," + c + "\n";
        }
        for (const bool helper : {false, true}) {
            SCOPED_TRACE(std::to_string(rows) + (helper ? " rows, helper" : " rows"));
            const WorkerResult got = scan(t, 0, helper);
            ASSERT_TRUE(got.ok);
            if (rows == 130000) EXPECT_TRUE(got.accumulators[0].numbers.overflowed());
            expect_same(got, walk_rows(t, 0));
        }
    }
}

TEST(ScanChunkBlocks, HelperStopsAtAnOverlongRecordLikeOneThread) {
    Table t = make_table(5, 20000, 7, true);
    t.file += "\"" + std::string(vorna::kMaxRecordBytes, 'y') + "\n\"\n1,2,3,4,5\n";
    const WorkerResult alone = scan(t, 0, false);
    const WorkerResult helped = scan(t, 0, true);
    for (const WorkerResult* r : {&alone, &helped}) {
        EXPECT_FALSE(r->ok);
        EXPECT_EQ(r->error, vorna::kRecordTooLongMessage);
    }
    // Every row before the long one is recorded; none after it.
    expect_same(alone, walk_rows(t, 0));
    expect_same(helped, walk_rows(t, 0));
}

}  // namespace
