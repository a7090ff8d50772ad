#pragma once
// The formats the stream road reads beyond the listed ones: string and
// binary views, binary texts, decimals, durations and dictionaries. Like the
// other loops these trust their views; the profiler checks the view
// targets and the dictionary indices (first_bad_view, first_bad_index)
// before the first value of a batch is recorded.

#include <cstdint>
#include <string_view>

#include "arrow/arrow_decode.h"
#include "core/cell_kind.h"
#include "core/column_accumulator.h"
#include "core/distinct_sketch.h"

namespace vorna::arrow {

struct ExtendedFormat {
    CellKind kind = CellKind::Unknown;
    Layout layout = Layout::None;
    int32_t decimal_bytes = 0;  // Decimal only
    int32_t decimal_scale = 0;
};

// Type and layout of a format that only the extended reading decodes, or
// an Unknown/None result. "z" and "Z" are read as texts of their bytes;
// durations ("tD" and a unit) as raw counts, like times.
ExtendedFormat classify_extended_format(std::string_view format) noexcept;

// The integer layouts a dictionary's indices may have.
bool is_index_layout(Layout layout) noexcept;

// The first row of [0, rows) that is not null and whose view points outside
// the data buffers (or has a negative length), or -1. `sizes` holds the
// byte size of each of the view.variadic_count data buffers.
int64_t first_bad_view(const ColumnView& view, const int64_t* sizes, int64_t rows) noexcept;

// The first row of [0, rows) that is not null and whose index is outside
// [0, dictionary_length), or -1.
int64_t first_bad_index(const ColumnView& indices, Layout index_layout, int64_t rows,
                        int64_t dictionary_length) noexcept;

// A decimal of `bytes` bytes (little-endian two's complement) divided by
// 10^scale, rounded to binary64. Integers below 2^53 in magnitude convert
// exactly, so a decimal with up to 22 scale digits rounds once, as parsing
// its text would.
double decimal_to_double(const void* value, int32_t bytes, int32_t scale) noexcept;

// Records `rows` rows of a TextView or Decimal column.
void decode_extended_column(const ColumnView& view, Layout layout, int64_t rows,
                            ColumnAccumulator& acc, DistinctSketch& sketch);

// Records `rows` rows of a dictionary column: a row is null when its index
// or the value it points to is null, else it is recorded as that value.
void decode_dictionary(const ColumnView& indices, Layout index_layout, const ColumnView& values,
                       Layout value_layout, int64_t rows, ColumnAccumulator& acc,
                       DistinctSketch& sketch);

}  // namespace vorna::arrow
