#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/cell_kind.h"
#include "csv/csv_options.h"

namespace vorna {

// One CellKind per column from up to 5000 records at the start of data.
std::vector<CellKind> sample_column_types(const char* data, uint64_t len, size_t n_cols,
                                          const CsvOptions& options);

}  // namespace vorna
