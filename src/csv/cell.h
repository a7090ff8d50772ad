#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/cell_kind.h"
#include "core/column_accumulator.h"
#include "core/distinct_sketch.h"
#include "core/iso_datetime.h"
#include "csv/parse_number.h"

namespace vorna {

namespace cell_detail {
// Byte-wise comparison with `lower` (lower-case letters and punctuation),
// folding only A-Z in `t`.
inline bool equals_folded(const char* t, const char* lower, size_t n) noexcept {
    for (size_t k = 0; k < n; ++k) {
        char c = t[k];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
        if (c != lower[k]) return false;
    }
    return true;
}
}  // namespace cell_detail

// Built-in null texts (empty, ?, NA, NAN, N/A, NULL, NONE, #N/A), ASCII
// case-insensitive, no trimming. Inline, as parse_bool_value below: both run
// on most short cells, where a call costs as much as the comparison.
inline bool is_null_text(const char* t, size_t n) noexcept {
    using cell_detail::equals_folded;
    switch (n) {
        case 0: return true;
        case 1: return t[0] == '?';
        case 2: return equals_folded(t, "na", 2);
        case 3: return equals_folded(t, "nan", 3) || equals_folded(t, "n/a", 3);
        case 4:
            return equals_folded(t, "null", 4) || equals_folded(t, "none", 4) ||
                   equals_folded(t, "#n/a", 4);
        default: return false;
    }
}

// Unknown for the empty text, else Int, Float, Str or Bool.
CellKind classify_cell(const char* t, size_t n) noexcept;

// classify_cell, or Datetime for an ISO date or date-time text when dates
// are read. Cells not starting with four digits and '-' pay one or two
// comparisons.
inline CellKind classify_cell(const char* t, size_t n, bool detect_dates) noexcept {
    if (detect_dates && may_be_iso_date(t, n)) {
        int64_t micros;
        if (parse_iso_datetime(t, n, micros) != IsoShape::None) return CellKind::Datetime;
    }
    return classify_cell(t, n);
}

// Bool cell value: 1 for 1/true/yes/y, 0 for 0/false/no/n (any ASCII case),
// -1 for anything else.
inline int parse_bool_value(const char* t, size_t n) noexcept {
    using cell_detail::equals_folded;
    switch (n) {
        case 1:
            if (t[0] == '1' || t[0] == 'y' || t[0] == 'Y') return 1;
            if (t[0] == '0' || t[0] == 'n' || t[0] == 'N') return 0;
            return -1;
        case 2: return equals_folded(t, "no", 2) ? 0 : -1;
        case 3: return equals_folded(t, "yes", 3) ? 1 : -1;
        case 4: return equals_folded(t, "true", 4) ? 1 : -1;
        case 5: return equals_folded(t, "false", 5) ? 0 : -1;
        default: return -1;
    }
}

// Records one cell of a well-formed row. `type` is the task's private type
// entry for the column (decided here from the first non-null cell when it is
// Unknown). Returns true when the cell yielded a number, stored in
// `pair_value`.
// A Datetime cell yields its epoch microseconds as the number; callers keep
// it out of the pairs.
bool process_cell(const char* t, size_t n, ColumnAccumulator& acc, DistinctSketch sketch,
                  CellKind& type, std::string_view null_token, double& pair_value,
                  bool detect_dates = false);

}  // namespace vorna
