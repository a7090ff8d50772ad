#pragma once
// The record loop of a chunk task whose dialect has no escape byte, in one
// vector pass: per 64-byte block the masks of delimiter, quote and line
// feed bytes, the in-quote state from them, and each record's fields cut
// straight into the row block being filled.
//
// Without an escape byte every quote byte flips the in-quote state (a
// doubled quote is two flips), so a byte lies inside quotes exactly when an
// odd number of quote bytes precede it in its record: a line feed ends a
// record, and a delimiter a field, exactly when that count is even. Every
// record thus starts at even parity, and the count runs on from the first
// record of the chunk to the last, a prefix XOR per block.
//
// A field without quotes is its bytes; a field quoted as a whole, with no
// other quote byte, is the bytes between its quotes. A record with any other
// quote (doubled quotes, text before or after quotes, a lone quote) goes to
// the selected splitter as in the general loop, so every odd case is cut by
// the reference code.
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "csv/block_recorder.h"
#include "csv/build_control.h"
#include "csv/csv_options.h"
#include "simd/kernel_table.h"
#include "simd/record_split_variants.h"

namespace vorna {

// The records of one chunk task from `start` (a record start) on: those
// that begin before `stop`, each read to its end.
struct RowScanJob {
    const char* data = nullptr;  // the whole file
    uint64_t len = 0;
    uint64_t start = 0;
    uint64_t stop = 0;
    char delimiter = ',';
    char quote = '"';
    char escape = 0;  // 0 for the escape-free loops
    // Set for a chunk cut at bare line feeds (see ChunkTask): the loop stops
    // at the first record whose line ends inside quotes, or when another
    // task has raised the flag.
    const std::atomic<bool>* quoted_line_break = nullptr;
    int64_t row_limit = 0;  // well-formed rows; 0: no limit
    SplitRecordFn split = nullptr;
    std::vector<std::string_view>* fields = nullptr;  // the splitter's working space
    std::string* buffer = nullptr;
    // Read at block boundaries (see ChunkTask::control); may be null.
    BuildControl* control = nullptr;
    int32_t chunk = 0;  // this task's counter in control->done
};

// Why a record loop returned. The rows recorded before stay in the blocks.
enum class RowScanEnd {
    Done,               // every record before stop, or the row limit reached
    RecordTooLong,      // a record of more than kMaxRecordBytes
    LineBreakInQuotes,  // a line ended inside quotes (quoted_line_break set)
    OtherGaveUp,        // another task raised quoted_line_break
    Stopped,            // the control block said to stop
};

// Append the job's records to the recorder's blocks, counting well-formed
// rows in `rows` (RowScanFn, in kernel_table.h). The scalar variant has no
// loop of its own: its slot is null and the general loop runs. The
// processor must run their variant (see kernel_table.h).
RowScanEnd scan_rows_avx2(const RowScanJob& job, BlockRecorder& recorder, int64_t& rows);
RowScanEnd scan_rows_avx512(const RowScanJob& job, BlockRecorder& recorder, int64_t& rows);

// True when the dialect suits the vector loops: no escape byte, and the
// delimiter and quote neither line ends nor the same byte (such dialects
// are left to the general loop, whose splitter sees them byte by byte).
bool row_scan_suits(const CsvOptions& options) noexcept;

// Fills the page tables of [from, from + kMapAheadBytes) in one call and
// returns the end of that range. Reading a mapped file page by page costs
// a fault every few pages; a window at a time costs one call. Only speed
// depends on it: a kernel without the call faults as before.
inline constexpr uint64_t kMapAheadBytes = uint64_t{4} << 20;
uint64_t map_in_ahead(const char* data, uint64_t len, uint64_t from) noexcept;

// The record [start, start + size) cut by the job's splitter and appended to
// the current block, as the general loop does it; returns its field count.
size_t add_split_row(const RowScanJob& job, BlockRecorder& recorder, uint64_t start,
                     uint64_t size);

}  // namespace vorna
