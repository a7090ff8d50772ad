#pragma once
#include <cstdint>
#include <string>

namespace vorna {

// Column type codes shared by the CSV and Arrow paths; the numeric values are
// part of the external contract (they reach Python only as type_str texts).
// Inside the engine a column's kind is always this enum, never its number.
enum class CellKind : int32_t {
    Unknown = 0,
    Int = 1,
    Float = 2,
    Str = 3,
    Bool = 4,
    Datetime = 5,
};

// "int", "float", "str", "bool", "datetime"; any other value "unknown".
const char* type_name(CellKind kind) noexcept;

}  // namespace vorna
