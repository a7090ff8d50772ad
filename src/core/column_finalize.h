#pragma once
#include "core/column_accumulator.h"
#include "core/distinct_sketch.h"
#include "core/records.h"

namespace vorna {

enum class ProfileSource { Csv, Arrow };

// Turns a finalised accumulator and its sketch into a ColumnProfile.
ColumnProfile build_column_profile(const ColumnAccumulator& acc, const DistinctSketch& sketch,
                                   ProfileSource source);

// Appends `column` to `out.columns` and updates num_numeric / num_string /
// total_null_cells.
void append_column(DatasetProfile& out, ColumnProfile column);
// total_cells and overall_null_pct from num_rows, num_cols and
// total_null_cells.
void finish_totals(DatasetProfile& out);

}  // namespace vorna
