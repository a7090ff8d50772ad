/*
 * Runs single chunk tasks over small in-memory CSV files and checks the rows, cells and errors
 * they record. A Chunk holds a file and the task's settings; its run method turns them into a
 * ChunkTask, scans it with the chosen record loop and hands back the one WorkerResult, whose
 * stored texts are then read in sorted order. The field table and the length limit are tested with
 * each loop from record_loops, the other tests with the kernel table's loop.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/cell_kind.h"
#include "core/distinct_sketch.h"
#include "core/pair_moments.h"
#include "csv/chunk_scanner.h"
#include "simd/record_split.h"
#include "record_loops.h"

namespace {

using vorna::CellKind;
using vorna::WorkerResult;

// One chunk task over an in-memory file; by default the whole file as chunk
// 0 with a header line.
struct Chunk {
    // file and types must stay the first two members, because the tests fill them by position and
    // set the others by name.
    std::string file;
    std::vector<CellKind> types;  // one per column
    uint64_t start = 0;
    uint64_t end = UINT64_MAX;    // the file length
    bool skip_first_line = true;
    bool quoted_newline = false;
    int64_t row_limit = 0;
    bool skip_pairs = false;
    char escape = 0;
    bool absent = false;
    vorna::RowScanFn loop = vorna::kernel_table().row_scan;

    WorkerResult run() const {
        vorna::CsvOptions options;
        options.escape_char = escape;
        std::vector<std::string> names;
        for (size_t m = 0; m < types.size(); ++m) names.push_back("c" + std::to_string(m));
        // Each call starts from a fresh result, so a Chunk can be changed and run again.
        std::vector<WorkerResult> results(1);
        // The task holds pointers to the locals above, so they must live until the scan returns.
        vorna::ChunkTask task;
        task.options = &options;
        task.file_bytes = absent ? nullptr : file.data();
        // The length stays set even when the bytes are absent, so the null pointer alone has to
        // stop the scan.
        task.file_length = file.size();
        task.chunk_start = start;
        task.chunk_end = end == UINT64_MAX ? file.size() : end;
        task.quoted_newline = quoted_newline;
        task.skip_first_line = skip_first_line;
        task.column_names = &names;
        task.column_types = &types;
        task.results = &results;
        task.row_limit = row_limit;
        task.skip_pairs = skip_pairs;
        vorna::scan_chunk_with(task, loop);
        return std::move(results[0]);
    }
};

std::vector<std::string> texts(const vorna::ColumnAccumulator& acc) {
    std::vector<std::string> out;
    acc.texts.for_each([&](std::string_view t) { out.emplace_back(t); });
    // Sorting makes the comparison independent of the order in which the accumulator stores its
    // texts, so expected lists must be sorted too.
    std::sort(out.begin(), out.end());
    return out;
}

const std::vector<CellKind> kOneStr = {CellKind::Str};

TEST(ScanChunk, RecordsAndFieldsTable) {
    const struct {
        const char* name;
        std::string file;
        bool quoted_newline;
        int64_t rows;
        int64_t nulls;
        std::vector<std::string> values;
    } cases[] = {
        {"quotes", "h\n\"a,b\"\n\"x\"\"y\"\n\"\"\n", false, 3, 1, {"a,b", "x\"y"}},
        {"multi_line_record", "h\n\"line1\nline2\"\nz\n", false, 2, 0, {"line1\nline2", "z"}},
        {"multi_line_crlf", "h\r\n\"p\r\nq\"\r\nz\r\n", false, 2, 0, {"p\r\nq", "z"}},
        {"crlf", "h\r\na\r\nb\r\n", false, 2, 0, {"a", "b"}},
        {"cr_cr_lf_keeps_one_cr", "h\na\r\r\n", false, 1, 0, {"a\r"}},
        {"no_final_line_feed", "h\na\nb", false, 2, 0, {"a", "b"}},
        {"blank_line_in_middle_skipped", "h\na\n\n\nb\n", false, 2, 0, {"a", "b"}},
        {"blank_last_line_is_an_empty_row", "h\na\nb\n\n", false, 3, 1, {"a", "b"}},
        {"blank_last_line_crlf", "h\r\na\r\n\r\n", false, 2, 1, {"a"}},
        {"lone_cr_skipped", "h\na\n\r\nb\n", false, 2, 0, {"a", "b"}},
        // Whatever the plan found: a lone CR is a blank line.
        {"lone_cr_skipped_when_records_span_lines", "h\na\n\r\nb\n", true, 2, 0, {"a", "b"}},
        {"lone_cr_last_line_is_an_empty_row", "h\na\n\r", false, 2, 1, {"a"}},
        {"byte_order_mark_never_in_header", "\xEF\xBB\xBFh\na\n", false, 1, 0, {"a"}},
        {"unclosed_quote_runs_to_end", "h\na\n\"b\nc\n", false, 2, 0, {"a", "b\nc\n"}},
    };
    for (const auto& [loop_name, loop] : vorna_test::record_loops()) {
        SCOPED_TRACE(loop_name);
        for (const auto& c : cases) {
            Chunk chunk{c.file, kOneStr};
            // Some multi-line cases pass false here and must still give one record, so the loops
            // may not rely on this flag to join lines.
            chunk.quoted_newline = c.quoted_newline;
            chunk.loop = loop;
            const WorkerResult r = chunk.run();
            EXPECT_TRUE(r.ok) << c.name;
            EXPECT_EQ(r.rows, c.rows) << c.name;
            // An empty cell counts as null and leaves no text, whether it is written as a pair of
            // quotes or comes from a blank last line. In this table rows therefore equal texts
            // plus nulls, as in "quotes" with 3 = 2 + 1.
            EXPECT_EQ(r.accumulators[0].null_count, c.nulls) << c.name;
            EXPECT_EQ(texts(r.accumulators[0]), c.values) << c.name;
        }
    }
}

TEST(ScanChunk, WithoutHeaderTheByteOrderMarkIsStillSkipped) {
    // The hex escape ends before the n only because n is no hex digit; a name starting with a to f
    // would need the literal split in two.
    Chunk chunk{"\xEF\xBB\xBFname\nabc\n", kOneStr};
    chunk.skip_first_line = false;
    EXPECT_EQ(texts(chunk.run().accumulators[0]), (std::vector<std::string>{"abc", "name"}));
}

TEST(ScanChunk, EscapeDialect) {
    // The escaped line feed is data, so the two physical lines form one record, and the escape
    // characters themselves do not appear in the values.
    Chunk chunk{"h,i\n\"a\\\"b\",\"c\\\nd\"\n", {CellKind::Str, CellKind::Str}};
    chunk.escape = '\\';
    const WorkerResult r = chunk.run();
    EXPECT_EQ(r.rows, 1);
    EXPECT_EQ(texts(r.accumulators[0]), std::vector<std::string>{"a\"b"});
    EXPECT_EQ(texts(r.accumulators[1]), std::vector<std::string>{"c\nd"});
}

TEST(ScanChunk, EscapeOutsideQuotesIsAPlainByte) {
    // \"x" is one closed record, as the chunk plan and the splitter read it:
    // were the escape honoured here, its last quote would open a record
    // running to the end of the file.
    Chunk chunk{"h\n\\\"x\"\nz\n\"a\\\nb\"\ny\n", kOneStr};
    chunk.escape = '\\';
    const WorkerResult r = chunk.run();
    EXPECT_EQ(r.rows, 4);
    // The first cell comes out as x: the backslash neither protects the quote after it nor shows
    // up in the value. Inside quotes it is honoured, and the escaped line feed stays in the third
    // record.
    EXPECT_EQ(texts(r.accumulators[0]), (std::vector<std::string>{"a\nb", "x", "y", "z"}));
}

TEST(ScanChunk, MalformedRowsCountOnEveryColumnButNotAsRows) {
    // The malformed rows are 3 with one field, 4,5,6 with three, and the blank last line, which is
    // one empty field where two are needed. Their cells are not recorded at all, so the 3 and the
    // 4 are missing from column a's valid count.
    Chunk chunk{"a,b\n1,2\n3\n4,5,6\n7,8\n\n", {CellKind::Int, CellKind::Int}};
    const WorkerResult r = chunk.run();
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.rows, 2);
    for (const auto& acc : r.accumulators) {
        EXPECT_EQ(acc.total_count, 5);  // 2 values, 3 malformed (the last blank line too)
        EXPECT_EQ(acc.parse_error_count, 3);
        EXPECT_EQ(acc.valid_count, 2);
    }
    EXPECT_EQ(r.pairs.at(0).n, 2);
}

TEST(ScanChunk, RowLimitCountsWellFormedRowsOnly) {
    // The row 2,x has a field too many and does not use up the limit: the scan takes 1, 2 and 3,
    // which sum to 6, and stops before 4.
    Chunk chunk{"h\n1\n2,x\n2\n3\n4\n5\n", {CellKind::Int}};
    chunk.row_limit = 3;
    WorkerResult r = chunk.run();
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.rows, 3);
    EXPECT_EQ(r.accumulators[0].exact_int_sum, 6);
    EXPECT_EQ(r.accumulators[0].parse_error_count, 1);

    // A limit of 0 means no limit.
    chunk.row_limit = 0;
    r = chunk.run();
    EXPECT_EQ(r.rows, 5);
}

TEST(ScanChunk, ChunkBoundaries) {
    // "h\n" 0-1, "aaa\n" 2-5, "bbb\n" 6-9, "ccc\n" 10-13
    const std::string file = "h\naaa\nbbb\nccc\n";
    auto rows_of = [&](uint64_t start, uint64_t end) {
        Chunk chunk{file, kOneStr};
        chunk.start = start;
        chunk.end = end;
        // Only the chunk at offset 0 holds the header; skipping a line in a later chunk would lose
        // a data row.
        chunk.skip_first_line = start == 0;
        const WorkerResult r = chunk.run();
        EXPECT_TRUE(r.ok);
        return texts(r.accumulators[0]);
    };
    using V = std::vector<std::string>;
    EXPECT_EQ(rows_of(0, 6), V{"aaa"});
    // Offset 6 follows a line feed, so bbb belongs to this chunk. Together with the range 0 to 6
    // it covers each row once.
    EXPECT_EQ(rows_of(6, 14), (V{"bbb", "ccc"}));
    EXPECT_EQ(rows_of(0, 7), (V{"aaa", "bbb"}));   // a record begun in the chunk is finished
    // A start inside a line leaves that line to the previous chunk.
    EXPECT_EQ(rows_of(7, 14), V{"ccc"});
    // An empty chunk at the end of the file, which a plan can contain, yields no rows.
    EXPECT_EQ(rows_of(14, 14), V{});
}

TEST(ScanChunk, PairsFedFromPresentNumbersOnly) {
    // In column b, NA is null and true is a mismatch in an Int column, so only the 5 in the second
    // row is present. Pairs with b therefore get one row, while a and c meet in three.
    Chunk chunk{"a,b,c,d\n1,NA,3,x\n2,5,6,y\n4,true,9,z\n",
                {CellKind::Int, CellKind::Int, CellKind::Float, CellKind::Str}};
    const WorkerResult r = chunk.run();
    // Four columns give 4 * 3 / 2 = 6 pairs. The text column's pairs are among them and simply
    // stay at n = 0.
    ASSERT_EQ(r.pairs.size(), 6u);
    vorna::PairMoments p02, p01, p12;
    p02.add(1, 3);
    p02.add(2, 6);
    p02.add(4, 9);
    p01.add(2, 5);
    p12.add(5, 6);
    const auto& q02 = r.pairs[vorna::pair_index(0, 2, 4)];
    EXPECT_EQ(q02.col_a, 0);
    EXPECT_EQ(q02.col_b, 2);
    EXPECT_EQ(q02.n, 3);
    // The chunk takes its rows as one block, two-pass; the records above
    // took them one at a time: the same up to rounding.
    EXPECT_DOUBLE_EQ(q02.mean_a, p02.mean_a);
    EXPECT_DOUBLE_EQ(q02.m2_b, p02.m2_b);
    // By hand, the means are 7/3 and 6, and the products of the deviations are 4, 0 and 5, so the
    // co-moment is 9.
    EXPECT_DOUBLE_EQ(q02.co_moment, p02.co_moment);
    // With a single row there is no rounding to allow for, so exact equality holds.
    EXPECT_EQ(r.pairs[vorna::pair_index(0, 1, 4)].co_moment, p01.co_moment);
    EXPECT_EQ(r.pairs[vorna::pair_index(0, 1, 4)].n, 1);
    EXPECT_EQ(r.pairs[vorna::pair_index(1, 2, 4)].n, 1);
    EXPECT_EQ(r.pairs[vorna::pair_index(1, 2, 4)].mean_b, p12.mean_b);
    EXPECT_EQ(r.pairs[vorna::pair_index(2, 3, 4)].n, 0);  // text column

    chunk.skip_pairs = true;
    EXPECT_TRUE(chunk.run().pairs.empty());
}

TEST(ScanChunk, UnknownColumnTypedByFirstNonNullCell) {
    // NA is null and decides nothing; true then fixes the type as Bool. After that 1 is a valid
    // bool, while maybe is a mismatch.
    Chunk chunk{"h\nNA\ntrue\n1\nmaybe\n", {CellKind::Unknown}};
    const WorkerResult r = chunk.run();
    EXPECT_EQ(r.accumulators[0].type, CellKind::Bool);
    EXPECT_EQ(r.accumulators[0].valid_count, 2);
    EXPECT_EQ(r.accumulators[0].type_mismatch_count, 1);
}

TEST(ScanChunk, AbsentBytesLeaveTheWorkerFailedWithoutMessage) {
    Chunk chunk{"h\n1\n", {CellKind::Int, CellKind::Str}};
    chunk.absent = true;
    const WorkerResult r = chunk.run();
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.error.empty());
    // Even a failed worker has its accumulators and sketches set up for each column, with names
    // and types filled in, so they can be indexed without a check on ok.
    ASSERT_EQ(r.accumulators.size(), 2u);
    EXPECT_EQ(r.accumulators[1].name, "c1");
    EXPECT_EQ(r.accumulators[1].type, CellKind::Str);
    EXPECT_EQ(r.sketches.size(), 2u);
}

TEST(ScanChunk, RecordLengthLimit) {
    const size_t limit = vorna::kMaxRecordBytes;
    for (const auto& [loop_name, loop] : vorna_test::record_loops()) {
        SCOPED_TRACE(loop_name);
        // Exactly the limit passes; the dropped CR and the line feed do not count.
        Chunk at_limit{"h\n" + std::string(limit, 'x') + "\r\ny\n", kOneStr};
        at_limit.loop = loop;
        WorkerResult r = at_limit.run();
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(r.rows, 2);
        EXPECT_EQ(r.accumulators[0].max_str_len, static_cast<int64_t>(limit));

        // One byte more fails; rows before it stay recorded.
        Chunk over{"h\na\n" + std::string(limit + 1, 'x') + "\nb\n", kOneStr};
        over.loop = loop;
        r = over.run();
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, vorna::kRecordTooLongMessage);
        EXPECT_EQ(r.rows, 1);
        // The b row after the long record is not recorded, since the scan stops at the error.
        EXPECT_EQ(r.accumulators[0].valid_count, 1);

        // Embedded line breaks of a multi-line record count.
        std::string multi = "h\n\"";
        while (multi.size() < limit + 10) multi += std::string(63, 'x') + "\n";
        multi += "\"\n";
        Chunk multi_line{multi, kOneStr};
        multi_line.loop = loop;
        r = multi_line.run();
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, vorna::kRecordTooLongMessage);
    }
}

}  // namespace
