#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "csv/csv_options.h"

namespace vorna {

// The names of a file without a header: col_0, col_1, ..., one per field
// of its first record as the chunk tasks read it (after a UTF-8 mark; blank
// lines skipped unless one is the last line; quotes, escapes and quoted line
// breaks honoured), so that the first record and every row of its width fit
// the names. No names for data with no bytes after the mark.
std::vector<std::string> generated_column_names(const char* data, uint64_t len,
                                                const CsvOptions& options);

}  // namespace vorna
