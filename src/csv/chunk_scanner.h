#pragma once
#include "csv/worker_result.h"

namespace vorna {

inline constexpr const char* kRecordTooLongMessage =
    "A single CSV line exceeded 64 MB \xe2\x80\x94 the file may be binary or corrupt. Vorna "
    "supports text CSV files only.";

// Body of one chunk task: scans [chunk_start, chunk_end) into
// results[worker_index]. Reports through the WorkerResult; exceptions (only
// allocation failures) are left to the caller's task boundary.
void scan_chunk(const ChunkTask& task);

}  // namespace vorna
