#pragma once
// One CSV file cut into byte ranges for separate workers: the cuts fall at
// line starts, found as the chunk plan finds them, and the column kinds are
// fixed once from the file's type sample, so that every range is read under
// the same kinds and the merged ranges equal one profile of the file.
#include <cstdint>
#include <string>
#include <vector>

#include "core/cell_kind.h"
#include "csv/csv_options.h"

namespace vorna {

struct RangePlan {
    std::vector<uint64_t> starts;  // ascending; the first is 0
    std::vector<uint64_t> ends;    // each range's end is the next one's start
    std::vector<CellKind> kinds;   // one per column
    std::vector<std::string> names;
    uint64_t file_size = 0;
};

// At most `parts` ranges (fewer for a small file, one when a quoted field
// spans a line break). Throws std::runtime_error when the file cannot be
// read, std::invalid_argument for a UTF-16 file (read only as a whole).
RangePlan plan_file_ranges(const std::string& path, const CsvOptions& options, int32_t parts);

// The column names the CSV road gives the file: its header, or col_0,
// col_1, ... from the first record without one.
std::vector<std::string> csv_column_names(const std::string& path, const CsvOptions& options);

}  // namespace vorna
