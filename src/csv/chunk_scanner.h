#pragma once
#include "simd/row_scan.h"
#include "csv/worker_result.h"

namespace vorna {

inline constexpr const char* kRecordTooLongMessage =
    "A single CSV line exceeded 64 MB \xe2\x80\x94 the file may be binary or corrupt. Vorna "
    "supports text CSV files only.";

// Body of one chunk task: scans [chunk_start, chunk_end) into
// results[worker_index]. Reports through the WorkerResult, an allocation
// failure too (out_of_memory_for); never throws.
void scan_chunk(const ChunkTask& task);

// scan_chunk with the given record loop for dialects that suit it
// (row_scan_suits); null, or any other dialect, takes the general loop.
// scan_chunk passes the kernel table's; tests pass each loop in turn.
void scan_chunk_with(const ChunkTask& task, RowScanFn escape_free_loop);

}  // namespace vorna
