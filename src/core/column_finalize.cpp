#include "core/column_finalize.h"

#include <algorithm>
#include <charconv>
#include <string_view>

#include "core/number_text.h"

namespace vorna {

namespace {

constexpr size_t kTopValuesShown = 100;
constexpr double kTwo64 = 18446744073709551616.0;
constexpr double kTwo63 = 9223372036854775808.0;

std::string unsigned_text(uint64_t v) {
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, res.ptr);
}

std::string signed_text(int64_t v) {
    std::string s;
    append_integer(s, v);
    return s;
}

// A double of an integer column, written as an integer: truncated toward
// zero and held to the 64-bit range the column's integers came from.
std::string integer_text(double x) {
    if (x >= kTwo64) return unsigned_text(UINT64_MAX);
    if (x >= 0) return unsigned_text(static_cast<uint64_t>(x));
    if (x <= -kTwo63) return signed_text(INT64_MIN);
    return signed_text(static_cast<int64_t>(x));
}

// Ascending by unsigned bytes (char_traits<char> compares as unsigned char),
// a prefix before the longer text.
void sort_texts(std::vector<std::string>& texts) { std::sort(texts.begin(), texts.end()); }

void cut_to_shown(std::vector<std::string>& texts) {
    if (texts.size() > kTopValuesShown) texts.resize(kTopValuesShown);
}

// Exact distinct values of a numeric column (int, float, or datetime written
// as integers). False when the tracking overflowed.
bool numeric_distinct(const ColumnAccumulator& a, bool as_integers, std::vector<std::string>& out) {
    if (a.numbers.overflowed() || (a.is_pure_int64 && a.ints.overflowed())) return false;
    if (a.is_pure_int64) {
        out.reserve(a.ints.size());
        a.ints.for_each_int([&](int64_t v) { out.push_back(signed_text(v)); });
        a.ints.for_each_uint([&](uint64_t v) { out.push_back(unsigned_text(v)); });
    } else {
        out.reserve(a.numbers.size());
        a.numbers.for_each([&](double x) { out.push_back(as_integers ? integer_text(x) : fixed6_text(x)); });
    }
    return true;
}

}  // namespace

ColumnProfile build_column_profile(const ColumnAccumulator& a, const DistinctSketch& sketch,
                                   ProfileSource source) {
    ColumnProfile p;
    const int64_t n = a.valid_count;
    const int32_t type = a.type;
    const bool is_int = type == static_cast<int32_t>(CellKind::Int);
    const bool is_float = type == static_cast<int32_t>(CellKind::Float);
    const bool is_bool = type == static_cast<int32_t>(CellKind::Bool);
    const bool is_str = type == static_cast<int32_t>(CellKind::Str);
    const bool is_datetime = type == static_cast<int32_t>(CellKind::Datetime);

    // 1. Identity and counts.
    p.name = a.name;
    p.type_str = type_name(type);
    p.total_count = a.total_count;
    p.null_count = a.null_count;
    p.missing_count = a.missing_count;
    p.type_mismatch_count = a.type_mismatch_count;
    p.invalid_count = a.invalid_count;
    p.parse_error_count = a.parse_error_count;
    p.non_null_count = n;
    p.valid_count = n;
    p.null_pct = a.null_pct;
    p.type_mismatch_pct = a.type_mismatch_pct;

    // 2. Approximate distinct count.
    p.unique_approx = sketch.estimate();
    p.unique_pct = n >= 1 ? 100.0 * static_cast<double>(p.unique_approx) / static_cast<double>(n) : 0;

    // 3. Moments and extremes. Datetime columns carry them too, over the raw
    //    tick values, but no integer statistics.
    if (is_int || is_float || is_bool || is_datetime) {
        p.mean = a.mean;
        p.stddev = a.stddev;
        p.variance = a.variance;
        p.skewness = a.skewness;
        p.kurtosis = a.kurtosis;
        if (n >= 1) {
            p.val_min = a.val_min;
            p.val_max = a.val_max;
            p.range = a.val_max - a.val_min;
            p.is_pure_int64 = a.is_pure_int64 && !is_datetime;
            if (p.is_pure_int64) {
                p.exact_int_min = a.exact_int_min;
                p.exact_int_max = a.exact_int_max;
                // Once a value did not fit, the accumulator holds a partial
                // sum that depends on where the chunks were cut (so on the
                // thread count); with no flag to mark it, 0 is reported
                // instead, the same on every machine.
                p.exact_int_sum = a.sum_overflow ? 0 : a.exact_int_sum;
            }
        }
    }

    // 4. Text lengths.
    if (is_str && n >= 1) {
        p.min_str_len = a.min_str_len;
        p.max_str_len = a.max_str_len;
        p.mean_str_len = a.mean_str_len;
    }

    // 5. Flags, from the approximate figures.
    p.has_high_nulls = p.null_pct > 20.0;
    p.is_constant = p.unique_approx < 2;
    p.is_high_cardinality = p.unique_pct > 90.0;

    // 6. Exact distinct texts.
    if (is_str) {
        if (!a.texts.overflowed()) {
            std::vector<std::string> texts;
            texts.reserve(a.texts.size());
            a.texts.for_each([&](std::string_view t) { texts.emplace_back(t); });
            sort_texts(texts);
            const int64_t count = static_cast<int64_t>(texts.size());
            if (source == ProfileSource::Arrow) cut_to_shown(texts);
            p.top_values = std::move(texts);
            p.unique_exact = count;
            p.exact_unique_valid = true;
            p.unique_approx = count;
        }
        return p;
    }

    // 7. Numeric columns: histogram and exact distinct values.
    if (is_int || is_float) {
        p.histogram_bins = histogram_bins(a.sample.values, p.val_min, p.val_max, n);
        std::vector<std::string> texts;
        if (numeric_distinct(a, is_int, texts)) {
            const int64_t count = static_cast<int64_t>(texts.size());
            p.exact_unique_valid = true;
            p.unique_exact = count;
            p.unique_approx = count;
            p.unique_pct = n >= 1 ? 100.0 * static_cast<double>(count) / static_cast<double>(n) : 0;
            sort_texts(texts);
            cut_to_shown(texts);
            p.top_values = std::move(texts);
        }
        return p;
    }

    // Datetime: exact distinct ticks, written as integers; the approximate
    // count stays the sketch's.
    if (is_datetime) {
        std::vector<std::string> texts;
        if (numeric_distinct(a, true, texts)) {
            p.exact_unique_valid = true;
            p.unique_exact = static_cast<int64_t>(texts.size());
            sort_texts(texts);
            cut_to_shown(texts);
            p.top_values = std::move(texts);
        }
    }
    return p;
}

void append_column(DatasetProfile& out, ColumnProfile column) {
    out.total_null_cells += column.null_count;
    const std::string& t = column.type_str;
    if (t == "int" || t == "float" || t == "bool") {
        ++out.num_numeric;
    } else {
        ++out.num_string;
    }
    out.columns.push_back(std::move(column));
}

void finish_totals(DatasetProfile& out) {
    out.total_cells = out.num_rows * out.num_cols;
    out.overall_null_pct = out.total_cells >= 1 ? 100.0 * static_cast<double>(out.total_null_cells) /
                                                      static_cast<double>(out.total_cells)
                                                : 0;
}

}  // namespace vorna
