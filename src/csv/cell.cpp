// Null texts, type inference and the recording of one cell. Runs once per
// cell of the file: length switches and fixed comparisons, no allocation.
#include "csv/cell.h"
#include "csv/cell_process.h"

#include <cstring>

namespace vorna {

namespace {

inline bool is_digit(char c) noexcept { return static_cast<unsigned char>(c - '0') < 10; }

// One of the three spellings lower / Capitalised / UPPER of a word.
inline bool is_listed_form(const char* t, size_t n, const char* lower, const char* capital,
                           const char* upper) noexcept {
    return std::memcmp(t, lower, n) == 0 || std::memcmp(t, capital, n) == 0 ||
           std::memcmp(t, upper, n) == 0;
}

}  // namespace

CellKind classify_cell(const char* t, size_t n) noexcept {
    switch (n) {
        case 0: return CellKind::Unknown;
        case 1:
            if (t[0] == 'N' || t[0] == 'Y' || t[0] == 'n' || t[0] == 'y') return CellKind::Bool;
            break;
        case 2:
            if (is_listed_form(t, 2, "no", "No", "NO")) return CellKind::Bool;
            break;
        case 3:
            if (is_listed_form(t, 3, "yes", "Yes", "YES")) return CellKind::Bool;
            break;
        case 4:
            if (is_listed_form(t, 4, "true", "True", "TRUE")) return CellKind::Bool;
            break;
        case 5:
            if (is_listed_form(t, 5, "false", "False", "FALSE")) return CellKind::Bool;
            break;
        default: break;
    }
    const bool signed_text = t[0] == '+' || t[0] == '-';
    if (!(signed_text && n == 1)) {
        size_t k = signed_text ? 1 : 0;
        while (k < n && is_digit(t[k])) ++k;
        if (k == n) return CellKind::Int;  // any length: the Int parser decides the range
    }
    double ignored;
    return parse_real(t, n, ignored) ? CellKind::Float : CellKind::Str;
}

bool process_cell(const char* t, size_t n, ColumnAccumulator& acc, DistinctSketch sketch,
                  CellKind& type, std::string_view null_token, double& pair_value,
                  bool detect_dates) {
    return process_cell_inline(t, n, acc, sketch, type, null_token, pair_value, nullptr,
                               detect_dates);
}

}  // namespace vorna
