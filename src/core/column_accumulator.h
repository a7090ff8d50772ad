#pragma once
#include <cmath>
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

    void add_null() noexcept {
        ++total_count;
        ++null_count;
        ++missing_count;
    }
    void add_mismatch() noexcept {
        ++total_count;
        ++type_mismatch_count;
        ++invalid_count;
    }
    void add_parse_error() noexcept {
        ++total_count;
        ++parse_error_count;
    }
    void add_int(int64_t v) { add_int_hashed(v, fmix64(number_key(static_cast<double>(v)))); }
    void add_uint(uint64_t v);
    void add_float(double x) { add_float_hashed(x, fmix64(number_key(x))); }
    // True unless the text was recorded before (see ExactTextState::record):
    // the caller gives the sketch only the texts this returns true for.
    // Inline: the CSV scanner calls it once per text cell.
    bool add_string(const char* data, size_t len) {
        ++total_count;
        ++valid_count;
        ++text_count;
        const int64_t l = static_cast<int64_t>(len);
        if (l < min_str_len) min_str_len = l;
        if (l > max_str_len) max_str_len = l;
        mean_str_len += (static_cast<double>(l) - mean_str_len) / static_cast<double>(text_count);
        return texts.record(data, len);
    }

    // The same operations for a caller that has already hashed the value as
    // the sketch does (sketch_hash_number of the value as a double, which is
    // fmix64(number_key(x))): the number set reuses that hash. Inline: the
    // CSV scanner calls them once per numeric cell. Both return false only
    // when the value is known to be among the exact distinct values already
    // (see ExactNumberState::record_hashed): the caller may then leave the
    // sketch alone.
    bool add_int_hashed(int64_t v, uint64_t number_hash) {
        ++total_count;
        ++valid_count;
        const double x = static_cast<double>(v);
        if (is_pure_int64) {
            if (v < exact_int_min) exact_int_min = v;
            if (v > exact_int_max) exact_int_max = v;
            if (!sum_overflow) {
                int64_t s;
                if (__builtin_add_overflow(exact_int_sum, v, &s)) {
                    sum_overflow = true;
                } else {
                    exact_int_sum = s;
                }
            }
            numeric_steps(x);
            return ints.record_int(v);
        }
        // Purity ended earlier: the value still has to count as a distinct
        // number, or the exact set would miss it.
        numeric_steps(x);
        return numbers.record_hashed(x, number_hash);
    }
    bool add_float_hashed(double x, uint64_t number_hash) {
        if (!(std::fabs(x) <= kMaxFiniteDouble)) {  // NaN or an infinity
            add_null();
            return false;
        }
        ++total_count;
        ++valid_count;
        if (is_pure_int64) end_purity();
        numeric_steps(x);
        return numbers.record_hashed(x, number_hash);
    }

    // Folds `other` (same column, another partial result) into this one.
    void merge(const ColumnAccumulator& other);
    // Runs once after the last merge: percentages and finished moments.
    void finalize_moments();

private:
    void numeric_steps(double x) {
        if (val_min > x) val_min = x;
        if (x > val_max) val_max = x;

        // Terriberry's one-pass update of the central moment sums; m2 and m3
        // on the right are the values from before this one.
        const double n = static_cast<double>(valid_count);
        const double delta = x - mean;
        const double delta_n = delta / n;
        const double delta_n2 = delta_n * delta_n;
        const double t = delta * delta_n * (n - 1);
        m4 += t * delta_n2 * (n * n - 3 * n + 3) + 6 * delta_n2 * m2 - 4 * delta_n * m3;
        m3 += t * delta_n * (n - 2) - 3 * delta_n * m2;
        m2 += t;
        mean += delta_n;

        sample.offer(x, valid_count);
    }
    // Clears is_pure_int64 and moves the exact integers into the numbers.
    void end_purity();
    // Forgets every numeric trace (moments, extremes, sample, purity, exact
    // numbers and integers): used when merge turns this partial's values
    // into mismatches.
    void drop_numeric_values();
};

}  // namespace vorna
