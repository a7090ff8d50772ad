#pragma once
#include <cstdint>
#include <string>

#include "core/cell_kind.h"
#include "core/distinct_state.h"
#include "core/value_sample.h"

namespace vorna {

inline constexpr double kMaxFiniteDouble = 1.7976931348623157e308;

// Running statistics of one column. The caller classifies each cell and calls
// exactly one recording operation for it; the accumulator never fails on data.
// Invariant: total_count == null_count + valid_count + type_mismatch_count +
// parse_error_count, after every operation including merge.
class ColumnAccumulator {
public:
    std::string name;
    int32_t type = 0;  // CellKind code; set by the owner, changed only by merge
    int64_t total_count = 0;
    int64_t null_count = 0;
    int64_t type_mismatch_count = 0;
    int64_t valid_count = 0;
    int64_t missing_count = 0;
    int64_t invalid_count = 0;
    int64_t parse_error_count = 0;
    double mean = 0;
    double m2 = 0;
    double val_min = kMaxFiniteDouble;
    double val_max = -kMaxFiniteDouble;
    double m3 = 0;
    double m4 = 0;
    int64_t min_str_len = INT64_MAX;
    int64_t max_str_len = 0;
    double mean_str_len = 0;
    double variance = 0;
    double stddev = 0;
    double skewness = 0;
    double kurtosis = 0;
    double null_pct = 0;
    double type_mismatch_pct = 0;
    ValueSample sample;
    ExactTextState texts;
    ExactNumberState numbers;
    bool is_pure_int64 = true;
    int64_t exact_int_sum = 0;
    bool sum_overflow = false;
    int64_t exact_int_min = INT64_MAX;
    int64_t exact_int_max = INT64_MIN;
    ExactIntState ints;
    // Texts behind min/max/mean_str_len. Equal to valid_count in a str
    // column; kept apart so a merge weighs the lengths by the values that
    // actually had a text.
    int64_t text_count = 0;

    void add_null() noexcept;
    void add_mismatch() noexcept;
    void add_parse_error() noexcept;
    void add_int(int64_t v);
    void add_uint(uint64_t v);
    void add_float(double x);
    void add_string(const char* data, size_t len);

    // Folds `other` (same column, another partial result) into this one.
    void merge(const ColumnAccumulator& other);
    // Runs once after the last merge: percentages and finished moments.
    void finalize_moments();

private:
    void numeric_steps(double x);
    // Forgets every numeric trace (moments, extremes, sample, purity, exact
    // numbers and integers): used when merge turns this partial's values
    // into mismatches.
    void drop_numeric_values();
};

}  // namespace vorna
