#pragma once
#include <cmath>
#include <cstdint>
#include <string>

#include "core/cell_kind.h"
#include "core/datetime_text.h"
#include "core/distinct_state.h"
#include "core/moment_sums.h"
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
    CellKind type = CellKind::Unknown;  // set by the owner, changed only by merge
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
    // Running sum of the int64 values, 128 bits wide: it cannot overflow
    // before 2^64 values, so it is the same whatever order values and
    // chunks arrive in. finalize_moments decides whether it fits int64.
    __int128 exact_int_sum = 0;
    // A value that cannot be part of an int64 sum arrived (a uint64 past
    // INT64_MAX), or, after finalize_moments, the sum does not fit int64.
    bool sum_overflow = false;
    int64_t exact_int_min = INT64_MAX;
    int64_t exact_int_max = INT64_MIN;
    ExactIntState ints;
    // Texts behind min/max/mean_str_len. Equal to valid_count in a str
    // column; kept apart so a merge weighs the lengths by the values that
    // actually had a text.
    int64_t text_count = 0;
    // Their lengths summed exactly; mean_str_len is set from it by
    // finalize_moments.
    uint64_t text_len_sum = 0;
    // The moments are MomentSums spread over these fields and mean, m2, m3,
    // m4: until finalize_moments they are of the values times
    // 2^-moment_scale (moment_scale is 0 unless some magnitude reached 2^200
    // or all stayed below 2^-200), the mean being mean + mean_low; from
    // finalize_moments on they are unscaled. moment_count values are in them.
    double mean_low = 0;
    int32_t moment_scale = 0;
    int64_t moment_count = 0;
    // Numeric values equal to zero (either sign) and below zero, with the
    // same weight as the moments (a bool column's falses count as zeros
    // here; finalisation reports these for int and float columns only).
    int64_t zero_count = 0;
    int64_t negative_count = 0;
    // Datetime columns read with dates on: what the microsecond values mean
    // and, for Arrow timestamps, the zone they were given in. None keeps a
    // datetime column's ticks raw.
    DatetimeUnit datetime_unit = DatetimeUnit::None;
    std::string datetime_zone;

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
    // PerValue false: the value's moments are left to the caller, who hands
    // them over in a block with add_moment_block (the CSV scanner and the
    // Arrow decoders, which hold each column's values of a block anyway).
    template <bool PerValue = true>
    void add_uint(uint64_t v);
    void add_float(double x) { add_float_hashed(x, fmix64(number_key(x))); }
    // The moments of the values among values[0, rows) that are not NaN,
    // recorded (through add_* with PerValue false) since the last block.
    void add_moment_block(const double* values, size_t rows) noexcept {
        MomentSums s = moment_sums();
        merge_moments(s, block_moments(values, rows));
        set_moment_sums(s);
    }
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
        text_len_sum += len;
        return texts.record(data, len);
    }

    // The same operations for a caller that has already hashed the value as
    // the sketch does (sketch_hash_number of the value as a double, which is
    // fmix64(number_key(x))): the number set reuses that hash. Inline: the
    // CSV scanner calls them once per numeric cell. Both return false only
    // when the value is known to be among the exact distinct values already
    // (see ExactNumberState::record_hashed): the caller may then leave the
    // sketch alone.
    template <bool PerValue = true>
    bool add_int_hashed(int64_t v, uint64_t number_hash) {
        ++total_count;
        ++valid_count;
        const double x = static_cast<double>(v);
        if (is_pure_int64) {
            if (v < exact_int_min) exact_int_min = v;
            if (v > exact_int_max) exact_int_max = v;
            exact_int_sum += v;
            numeric_steps<PerValue>(x);
            return ints.record_int(v);
        }
        // Purity ended earlier: the value still has to count as a distinct
        // number, or the exact set would miss it.
        numeric_steps<PerValue>(x);
        return numbers.record_hashed(x, number_hash);
    }
    template <bool PerValue = true>
    __attribute__((always_inline)) bool add_float_hashed(double x, uint64_t number_hash,
                                                         DecimalForm decimal = {}) {
        if (!(std::fabs(x) <= kMaxFiniteDouble)) {  // NaN or an infinity
            add_null();
            return false;
        }
        ++total_count;
        ++valid_count;
        if (is_pure_int64) end_purity();
        numeric_steps<PerValue>(x);
        return numbers.record_hashed(x, number_hash, decimal);
    }

    // Folds `other` (same column, another partial result) into this one.
    void merge(const ColumnAccumulator& other);
    // Runs once after the last merge: percentages and finished moments.
    void finalize_moments();

private:
    template <bool PerValue>
    void numeric_steps(double x) {
        if (val_min > x) val_min = x;
        if (x > val_max) val_max = x;
        zero_count += x == 0;
        negative_count += x < 0;
        if constexpr (PerValue) add_one_moment(x);
        sample.offer(x, valid_count);
    }
    // One value merged as a block of one: the shifted, scaled update.
    void add_one_moment(double x) noexcept;
    MomentSums moment_sums() const noexcept {
        MomentSums s;
        s.n = moment_count;
        s.scale = moment_scale;
        s.mean = mean;
        s.mean_low = mean_low;
        s.m2 = m2;
        s.m3 = m3;
        s.m4 = m4;
        return s;
    }
    void set_moment_sums(const MomentSums& s) noexcept {
        moment_count = s.n;
        moment_scale = s.scale;
        mean = s.mean;
        mean_low = s.mean_low;
        m2 = s.m2;
        m3 = s.m3;
        m4 = s.m4;
    }
    // Clears is_pure_int64 and moves the exact integers into the numbers.
    void end_purity();
    // Forgets every numeric trace (moments, extremes, sample, purity, exact
    // numbers and integers): used when merge turns this partial's values
    // into mismatches.
    void drop_numeric_values();
};

}  // namespace vorna
