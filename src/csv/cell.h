#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/cell_kind.h"
#include "core/column_accumulator.h"
#include "core/distinct_sketch.h"

namespace vorna {

// Built-in null texts (empty, ?, NA, NAN, N/A, NULL, NONE, #N/A), ASCII
// case-insensitive, no trimming.
bool is_null_text(const char* t, size_t n) noexcept;

// Unknown for the empty text, else Int, Float, Str or Bool.
CellKind classify_cell(const char* t, size_t n) noexcept;

// Decimal real with our own grammar check and a correctly rounded value.
bool parse_real(const char* t, size_t n, double& out) noexcept;

enum class IntParse { Fail, Signed, Unsigned };
// Integer cell: Signed fills `s`; Unsigned (2^63 .. 2^64-1) fills `u`.
IntParse parse_integer(const char* t, size_t n, int64_t& s, uint64_t& u) noexcept;

// Bool cell value: 1 for 1/true/yes/y, 0 for 0/false/no/n (any ASCII case),
// -1 for anything else.
int parse_bool_value(const char* t, size_t n) noexcept;

// Records one cell of a well-formed row. `type` is the task's private type
// entry for the column (decided here from the first non-null cell when it is
// Unknown). Returns true when the cell yielded a number, stored in
// `pair_value`.
bool process_cell(const char* t, size_t n, ColumnAccumulator& acc, DistinctSketch sketch,
                  int32_t& type, std::string_view null_token, double& pair_value);

}  // namespace vorna
