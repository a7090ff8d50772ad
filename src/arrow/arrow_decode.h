#pragma once
// Reading Arrow column buffers into the column statistics: which layout a
// format string names, and the per-column and per-pair loops over one batch.
// The loops trust their ColumnView: ArrowProfiler checks every pointer and
// bound a loop will touch before the first value of a batch is recorded.

#include <cstdint>
#include <string_view>

#include "core/cell_kind.h"
#include "core/column_accumulator.h"
#include "core/distinct_sketch.h"
#include "core/pair_moments.h"

namespace vorna::arrow {

// How the values of one column sit in its buffers.
enum class Layout : uint8_t {
    Int8,
    UInt8,
    Int16,
    UInt16,
    Int32,
    UInt32,
    Int64,
    UInt64,
    Half,
    Single,
    Double,
    Bits,        // "b": one bit per row in buffer 1
    Utf8,        // "u": 32-bit offsets in buffer 1, bytes in buffer 2
    LargeUtf8,   // "U": 64-bit offsets
    Int32Ticks,  // dates and times stored as 32-bit counts, recorded as reals
    Int64Ticks,  // other dates, times and timestamps: 64-bit counts
    Int32Micros,  // dates and times read as microseconds (arrow_datetime.h)
    Int64Micros,
    TextView,    // "vu", "vz": 16-byte views, long texts in variadic buffers
    Decimal,     // "d:P,S[,W]": W-bit two's complement integers scaled by 10^-S
    None,        // not decoded: every row is recorded as null
};

struct ColumnFormat {
    CellKind kind = CellKind::Unknown;
    Layout layout = Layout::None;
};

// The column type and layout named by an Arrow format string (matched as a
// whole text, apart from the date/time/timestamp prefixes). "z" and "Z" are
// typed Str but have no layout.
ColumnFormat classify_format(std::string_view format) noexcept;

// Only 32/64-bit integers and single/double floats feed correlation pairs.
inline bool feeds_pairs(Layout layout) noexcept {
    return layout == Layout::Int32 || layout == Layout::Int64 || layout == Layout::Single ||
           layout == Layout::Double;
}

// Bytes of buffer 1 that rows [0, end_position) take in `layout` (for text
// layouts, their end_position + 1 offsets); -1 when that overflows.
int64_t value_bytes(Layout layout, int64_t end_position) noexcept;

// Whether `bytes` bytes from `base` can be memory at all: the interface
// carries no buffer sizes, but a range that wraps or ends past the 47-bit
// user address space of x86-64 cannot be, and a far-reaching one (from a
// gigabyte on) must at least end in a mapped page.
bool addressable(const void* base, int64_t bytes) noexcept;

// One child array as the loops see it.
struct ColumnView {
    const uint8_t* validity = nullptr;  // null: no row is null
    const void* values = nullptr;       // buffer 1: values, bits or text offsets
    const char* text = nullptr;         // buffer 2 of text columns; may be null
    int64_t offset = 0;                 // buffer position of the batch's row 0
    // View columns: the data buffers the views point into.
    const void* const* variadic = nullptr;
    int64_t variadic_count = 0;
    // Decimal columns: bytes per value and the decimal scale.
    int32_t decimal_bytes = 0;
    int32_t decimal_scale = 0;
    // Micros layouts: a count times micros_multiply over micros_divide.
    int64_t micros_multiply = 1;
    int64_t micros_divide = 1;
};

inline bool is_null_at(const uint8_t* validity, int64_t p) noexcept {
    return validity != nullptr && ((validity[p >> 3] >> (p & 7)) & 1) == 0;
}

// IEEE half precision to double; every half value is exactly representable.
double half_to_double(uint16_t bits) noexcept;

// Records `rows` rows of one column (layout other than None). A floating
// value that is NaN or infinite is recorded as a null and kept out of the
// sketch, as the CSV path does with nulls. `pair_values`, for a column that
// feeds_pairs, gets rows [0, rows) as the pair kernel reads them: doubles,
// NaN where the row is null or its value not finite.
void decode_column(const ColumnView& view, Layout layout, int64_t rows, ColumnAccumulator& acc,
                   DistinctSketch& sketch, double* pair_values = nullptr);

}  // namespace vorna::arrow
