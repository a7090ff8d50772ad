// One chunk task: cuts its byte range into records and fields and records
// every cell in the task's own accumulators, sketches and pair moments.
#include "csv/chunk_scanner.h"

#include <algorithm>
#include <new>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/distinct_sketch.h"
#include "core/pair_moments.h"
#include "csv/block_recorder.h"
#include "csv/record_end.h"
#include "simd/kernel_table.h"
#include "simd/record_split.h"
#include "simd/record_split_variants.h"
#include "simd/row_scan.h"

namespace vorna {

namespace {

// The general record loop: per record a line feed search, a quote check
// and the selected splitter; any dialect.
RowScanEnd scan_records(const RowScanJob& job, BlockRecorder& recorder, int64_t& rows) {
    // Works only on what the job carries and counts into `rows`. The return value tells
    // scan_chunk_body whether the rows may be kept. The block still being filled on return is left
    // for the caller to finish.
    const char* data = job.data;
    const uint64_t len = job.len;
    const uint64_t stop = job.stop;
    const char delimiter = job.delimiter;
    const char quote = job.quote;
    const char escape = job.escape;
    std::vector<std::string_view>& fields = *job.fields;
    std::string& buffer = *job.buffer;
    const SplitRecordFn split = job.split;
    const size_t n_cols = recorder.current().n_cols;

    uint64_t cursor = job.start;
    // A record belongs to the chunk in which it starts, so only its start is tested against
    // `stop`; its end may lie anywhere up to `len`. With stop 100, a record at 90 to 120 is read
    // whole here, and the next chunk skips to 121.
    while (cursor < stop) {
        const uint64_t start = cursor;
        const uint64_t feed = next_line_feed(data, len, start);
        uint64_t end = feed;  // the record is [start, end)
        cursor = feed < len ? feed + 1 : len;
        // A quote still open at the line feed means the feed is data. With the shared flag present
        // the cuts are a guess, so the task gives up; without it the record is extended to its
        // true end.
        if (feed < len && has_open_quote(data + start, feed - start, quote, escape)) {
            if (job.quoted_line_break != nullptr) return RowScanEnd::LineBreakInQuotes;
            end = multi_line_record_end(data, len, feed, quote, escape);
            cursor = end < len ? end + 1 : len;
        }
        uint64_t size = end - start;
        // For "a,b\r\n" starting at 10 the feed is at 14, so size is 4 and drops to 3 without the
        // CR.
        if (size > 0 && data[end - 1] == '\r') --size;
        if (size > kMaxRecordBytes) return RowScanEnd::RecordTooLong;
        // A blank line (a lone CR included, as in a CRLF file) is skipped,
        // except as the file's last line: a row of one empty field.
        if (size == 0 && cursor < len) continue;

        split(data + start, size, delimiter, quote, escape, fields, buffer);
        if (!recorder.current().add_row(fields, buffer)) {
            // The block's arena is full of other rows' unescaped texts; an
            // empty block takes any row.
            recorder.submit();
            recorder.current().add_row(fields, buffer);
        }
        // A record with another number of fields still goes to add_row but is not counted, so it
        // does not use up row_limit either.
        if (fields.size() == n_cols) ++rows;
        // The shared flag and the stop request are looked at only when a block is full, which
        // keeps them out of the per-record cost; a task may therefore run on for up to a block
        // after a stop. Relaxed order is enough, as the flag publishes no other data.
        if (recorder.current().full()) {
            if (job.quoted_line_break != nullptr &&
                job.quoted_line_break->load(std::memory_order_relaxed)) {
                return RowScanEnd::OtherGaveUp;
            }
            if (job.control != nullptr) {
                if (job.control->stopped()) return RowScanEnd::Stopped;
                job.control->set_done(job.chunk, cursor - job.start);
            }
            recorder.submit();
        }
        if (job.row_limit > 0 && rows >= job.row_limit) break;
    }
    return RowScanEnd::Done;
}

// The number sets owe their sketches every value they took (see
// ExactNumberState::owe_sketch); settled once the chunk's rows are in.
void pay_sketches(WorkerResult& result) {
    for (size_t m = 0; m < result.accumulators.size(); ++m) {
        result.accumulators[m].numbers.pay_sketch(
            [&](uint64_t h) { result.sketches.sketch(m).add_hash(h); });
    }
}

// Prepares the result, finds the first record that belongs to the chunk, runs a record loop and
// turns its outcome into ok, rows and error. `allocating` is a reference so that the caller's
// handler can name what was being allocated when memory ran out.
void scan_chunk_body(const ChunkTask& task, RowScanFn escape_free_loop, WorkerResult& result,
                     const char*& allocating) {
    const CsvOptions options = *task.options;
    const std::vector<std::string>& names = *task.column_names;
    const size_t n_cols = names.size();

    result.accumulators.resize(n_cols);
    result.sketches = SketchBank(n_cols);
    // A named local, because the reference below binds to it when the task brings no column list;
    // it stays empty when pairs are skipped.
    const PairColumns every = task.pair_columns == nullptr && !task.skip_pairs
                                  ? PairColumns::all(n_cols)
                                  : PairColumns{};
    const PairColumns& pair_columns = task.pair_columns != nullptr ? *task.pair_columns : every;
    if (!task.skip_pairs) {
        // The label changes for this one allocation, so running out of memory here is reported as
        // the pairs and not the statistics.
        allocating = "correlation pairs";
        result.pairs = make_pair_array(pair_columns);
        allocating = "column statistics";
    }
    std::vector<CellKind> types(task.column_types->begin(), task.column_types->end());
    // Guarantees one type per column: missing ones become Unknown, surplus ones are cut.
    types.resize(n_cols, CellKind::Unknown);
    for (size_t m = 0; m < n_cols; ++m) {
        result.accumulators[m].name = names[m];
        result.accumulators[m].type = types[m];
        result.accumulators[m].numbers.owe_sketch();
    }

    const char* data = task.file_bytes;
    const uint64_t len = task.file_length;
    if (data == nullptr) return;  // reported by the builder as a failed worker

    std::atomic<bool>* const quoted_line_break = task.quoted_line_break;
    // Needs a non-null flag: the header check tests for it, and scan_records returns
    // LineBreakInQuotes only when it is set.
    auto give_up = [&] {
        quoted_line_break->store(true, std::memory_order_relaxed);
        result.rows = 0;
    };

    uint64_t cursor = task.chunk_start;
    // Only the chunk at offset 0 can meet the byte order mark and the header line.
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

    const bool feed_pairs = !task.skip_pairs && pair_columns.size() > 1;

    std::vector<std::string_view> fields;
    fields.reserve(n_cols + 4);
    std::string buffer;
    buffer.reserve(4096);
    // The targets hold raw pointers into `result` and `types`, so neither may be resized from here
    // on. The recorder is declared after `types` and is therefore destroyed before it.
    BlockTargets targets;
    targets.accumulators = result.accumulators.data();
    targets.sketches = &result.sketches;
    targets.types = types.data();
    targets.null_token = options.null_token;
    targets.detect_dates = options.detect_dates;
    targets.pairs = feed_pairs ? result.pairs.data() : nullptr;
    targets.pair_slot = pair_columns.slot.data();
    targets.pair_columns = pair_columns.size();
    targets.n_cols = n_cols;
    BlockRecorder recorder(targets, n_cols > 1 ? task.helper_pool : nullptr);
    int64_t rows = 0;

    RowScanJob job;
    job.data = data;
    job.len = len;
    job.start = cursor;
    job.stop = task.chunk_end < len ? task.chunk_end : len;
    job.delimiter = options.delimiter;
    job.quote = options.quote_char;
    job.escape = options.escape_char;
    job.quoted_line_break = quoted_line_break;
    job.row_limit = task.row_limit;
    job.split = kernel_table().split_record;
    job.fields = &fields;
    job.buffer = &buffer;
    job.control = task.control;
    job.chunk = task.worker_index;
    const RowScanFn loop =
        escape_free_loop != nullptr && row_scan_suits(options) ? escape_free_loop : &scan_records;

    const RowScanEnd end = loop(job, recorder, rows);
    // The loop reports progress from job.start and only at full blocks; this sets the whole chunk.
    // For chunk [100, 200) whose first record starts at 121, the final value is 100, not 79.
    if (task.control != nullptr) {
        task.control->set_done(task.worker_index,
                               job.stop > task.chunk_start ? job.stop - task.chunk_start : 0);
    }
    switch (end) {
        case RowScanEnd::Done:
            // The recorder must finish first, since the sketches are paid from the number sets its
            // blocks fill.
            recorder.finish();
            pay_sketches(result);
            result.rows = rows;
            result.ok = true;
            return;
        // The rows before the overlong record are kept and counted, but ok is not set, so the
        // error decides.
        case RowScanEnd::RecordTooLong:
            recorder.finish();
            pay_sketches(result);
            result.error = kRecordTooLongMessage;
            result.rows = rows;
            return;
        case RowScanEnd::LineBreakInQuotes:
            give_up();
            return;
        case RowScanEnd::OtherGaveUp:
        case RowScanEnd::Stopped:
            result.rows = 0;
            return;
    }
}

}  // namespace

void scan_chunk(const ChunkTask& task) { scan_chunk_with(task, kernel_table().row_scan); }

void scan_chunk_with(const ChunkTask& task, RowScanFn escape_free_loop) {
    // Each task writes only the slot of its own worker_index, so the tasks need no lock, provided
    // the vector is not resized while they run.
    WorkerResult& result = (*task.results)[static_cast<size_t>(task.worker_index)];
    const char* allocating = "column statistics";
    try {
        scan_chunk_body(task, escape_free_loop, result, allocating);
    } catch (const std::bad_alloc&) {
        // Said as what it is: the builder names the memory, not the chunk.
        result.ok = false;
        // The pointer refers to a string literal and so stays valid after the task returns.
        result.out_of_memory_for = allocating;
    }
}

}  // namespace vorna
