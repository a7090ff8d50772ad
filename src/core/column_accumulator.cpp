#include "core/column_accumulator.h"

#include <cmath>

namespace vorna {

namespace {

constexpr uint64_t kTwo63 = uint64_t{1} << 63;

// Merge priority of a kind: float > int > datetime > str > bool > unknown
// (and anything that is not a kind).
int priority(CellKind type) noexcept {
    switch (type) {
        case CellKind::Float: return 5;
        case CellKind::Int: return 4;
        case CellKind::Datetime: return 3;
        case CellKind::Str: return 2;
        case CellKind::Bool: return 1;
        case CellKind::Unknown: break;
    }
    return 0;
}

bool is_int_or_float(CellKind type) noexcept {
    return type == CellKind::Int || type == CellKind::Float;
}

// A side typed so holds values that a numeric merged type counts as
// mismatches: texts, booleans, datetimes.
bool holds_non_numbers(CellKind type) noexcept {
    return type != CellKind::Unknown && !is_int_or_float(type);
}

// Values of this partial keep their weight in moments, extremes and sample
// under the merged type `w`.
bool keeps_numeric_weight(CellKind type, CellKind w) noexcept {
    return is_int_or_float(type) || (type == CellKind::Bool && w == CellKind::Bool) ||
           (type == CellKind::Datetime && w == CellKind::Datetime);
}

}  // namespace

void ColumnAccumulator::end_purity() {
    is_pure_int64 = false;
    ints.move_into(numbers);
}

template <bool PerValue>
void ColumnAccumulator::add_uint(uint64_t v) {
    if (v < kTwo63) {
        const int64_t s = static_cast<int64_t>(v);
        add_int_hashed<PerValue>(s, fmix64(number_key(static_cast<double>(s))));
        return;
    }
    ++total_count;
    ++valid_count;
    if (is_pure_int64) {
        // Never part of the int64 sum or extremes.
        sum_overflow = true;
        ints.record_uint(v);
    } else {
        numbers.record(static_cast<double>(v));
    }
    numeric_steps<PerValue>(static_cast<double>(v));
}

template void ColumnAccumulator::add_uint<true>(uint64_t);
template void ColumnAccumulator::add_uint<false>(uint64_t);

void ColumnAccumulator::add_one_moment(double x) noexcept {
    MomentSums s = moment_sums();
    merge_moments(s, single_value_moments(x));
    set_moment_sums(s);
}

void ColumnAccumulator::drop_numeric_values() {
    set_moment_sums(MomentSums{});
    val_min = kMaxFiniteDouble;
    val_max = -kMaxFiniteDouble;
    zero_count = 0;
    negative_count = 0;
    sample.values.clear();
    is_pure_int64 = true;
    exact_int_sum = 0;
    sum_overflow = false;
    exact_int_min = INT64_MAX;
    exact_int_max = INT64_MIN;
    numbers.reset();
    ints.reset();
}

void ColumnAccumulator::merge(const ColumnAccumulator& other) {
    if (other.total_count == 0) return;

    // 1. Merged type.
    const CellKind prev = type;
    const CellKind w = priority(prev) == 0 ? (priority(other.type) > 0 ? other.type : prev)
                                          : (priority(other.type) > priority(prev) ? other.type : prev);
    type = w;

    // 2. Values of a losing non-numeric type become mismatches under a
    //    numeric type.
    const int64_t b = valid_count;
    const int64_t c = other.valid_count;
    int64_t e = 0;
    int64_t f = 0;
    if (is_int_or_float(w)) {
        if (holds_non_numbers(prev)) e = b;
        if (holds_non_numbers(other.type)) f = c;
    }

    // 3. Counts.
    total_count += other.total_count;
    null_count += other.null_count;
    missing_count += other.missing_count;
    parse_error_count += other.parse_error_count;
    type_mismatch_count += other.type_mismatch_count + e + f;
    invalid_count += other.invalid_count + e + f;
    valid_count = b + c - e - f;

    // Reclassified values must not leave traces in the numeric statistics or
    // the exact sets (a bool partial's 0/1 would otherwise appear among an
    // int column's distinct values): this side forgets them, the other side
    // is not read.
    if (e > 0) drop_numeric_values();
    const bool other_numeric = f == 0;

    // 4. Weights for moments, extremes and sample.
    const int64_t n_a = keeps_numeric_weight(prev, w) ? b : 0;
    const int64_t n_b = other_numeric && keeps_numeric_weight(other.type, w) ? c : 0;

    // 5. Integer statistics and extremes.
    const bool other_pure = other_numeric ? other.is_pure_int64 : true;
    bool merge_extremes = false;
    if (is_pure_int64 && other_pure) {
        if (n_b > 0) {
            if (n_a > 0) {
                if (other.exact_int_min < exact_int_min) exact_int_min = other.exact_int_min;
                if (other.exact_int_max > exact_int_max) exact_int_max = other.exact_int_max;
            } else {
                exact_int_min = other.exact_int_min;
                exact_int_max = other.exact_int_max;
            }
            sum_overflow = sum_overflow || other.sum_overflow;
            exact_int_sum += other.exact_int_sum;
            merge_extremes = true;
        }
    } else {
        if (is_pure_int64) {
            is_pure_int64 = false;
            ints.move_into(numbers);
        }
        merge_extremes = n_b > 0;
    }
    if (merge_extremes) {
        if (n_a > 0) {
            if (other.val_min < val_min) val_min = other.val_min;
            if (other.val_max > val_max) val_max = other.val_max;
        } else {
            val_min = other.val_min;
            val_max = other.val_max;
        }
    }

    // 6. Text lengths, weighted by the texts behind them.
    const int64_t tb = text_count;
    const int64_t tc = other.text_count;
    if (tc > 0) {
        if (tb == 0) {
            min_str_len = other.min_str_len;
            max_str_len = other.max_str_len;
        } else {
            if (other.min_str_len < min_str_len) min_str_len = other.min_str_len;
            if (other.max_str_len > max_str_len) max_str_len = other.max_str_len;
        }
        text_count = tb + tc;
        text_len_sum += other.text_len_sum;
    }

    // Date-only parts beside parts with times of day make a timestamp column.
    if (other.datetime_unit > datetime_unit) datetime_unit = other.datetime_unit;
    if (datetime_zone.empty()) datetime_zone = other.datetime_zone;

    // 7. Exact texts, sample, exact numbers, exact integers.
    texts.merge(other.texts);
    if (other_numeric) {
        sample.merge(other.sample, n_a, n_b);
        numbers.merge(other.numbers);
        ints.merge(other.ints, is_pure_int64, numbers);
    }

    // Signs: with the moments' weights.
    if (n_a == 0) {
        zero_count = 0;
        negative_count = 0;
    }
    if (n_b > 0) {
        zero_count += other.zero_count;
        negative_count += other.negative_count;
    }

    // 8. Moments: the pairwise formulas over the scaled sums.
    if (n_a == 0) {
        if (other_numeric) set_moment_sums(other.moment_sums());
    } else if (n_b > 0) {
        MomentSums s = moment_sums();
        merge_moments(s, other.moment_sums());
        set_moment_sums(s);
    }
}

void ColumnAccumulator::finalize_moments() {
    texts.flush_small_list();

    if (total_count > 0) {
        const double total = static_cast<double>(total_count);
        null_pct = 100.0 * static_cast<double>(null_count) / total;
        type_mismatch_pct = 100.0 * static_cast<double>(type_mismatch_count) / total;
    } else {
        null_pct = 0;
        type_mismatch_pct = 0;
    }

    if (text_count > 0)
        mean_str_len = static_cast<double>(text_len_sum) / static_cast<double>(text_count);

    if (exact_int_sum > INT64_MAX || exact_int_sum < INT64_MIN) sum_overflow = true;

    // From here on the moments are unscaled (m2, m3, m4 may then be
    // infinite where their true values are beyond the double range).
    const int32_t k = moment_scale;
    const double scaled_m2 = m2, scaled_m3 = m3, scaled_m4 = m4;
    mean = std::ldexp(mean + mean_low, k);
    mean_low = std::ldexp(mean_low, k);
    m2 = std::ldexp(scaled_m2, 2 * k);
    m3 = std::ldexp(scaled_m3, 3 * k);
    m4 = std::ldexp(scaled_m4, 4 * k);
    moment_scale = 0;

    const int64_t count = valid_count;
    if (count <= 1) return;
    const double n = static_cast<double>(count);
    // Scaled variance and deviation; the shape statistics do not depend on
    // the scale.
    const double var = scaled_m2 / (n - 1);
    const double sd = std::sqrt(var);
    variance = std::ldexp(var, 2 * k);
    stddev = std::ldexp(sd, k);
    if (count == 2) return;
    if (stddev > 1e-10) {
        skewness = n / ((n - 1) * (n - 2)) * scaled_m3 / (sd * sd * sd);
        if (count != 3)
            kurtosis = n * (n + 1) / ((n - 1) * (n - 2) * (n - 3)) * scaled_m4 / (var * var) -
                       3 * (n - 1) * (n - 1) / ((n - 2) * (n - 3));
    }
}

}  // namespace vorna
