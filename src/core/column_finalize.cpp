#include "core/column_finalize.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <numeric>
#include <string_view>

#include "core/datetime_text.h"
#include "core/frequent_values.h"
#include "core/iso_datetime.h"
#include "core/number_text.h"
#include "core/quantiles.h"

namespace vorna {

namespace {

constexpr size_t kTopValuesShown = 100;
constexpr double kTwo64 = 18446744073709551616.0;
constexpr double kTwo63 = 9223372036854775808.0;

void append_unsigned(std::string& out, uint64_t v) {
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, static_cast<size_t>(res.ptr - buf));
}

// A double of an integer column, written as an integer: truncated toward
// zero and held to the 64-bit range the column's integers came from.
void append_integer_text(std::string& out, double x) {
    if (x >= kTwo64) return append_unsigned(out, UINT64_MAX);
    if (x >= 0) return append_unsigned(out, static_cast<uint64_t>(x));
    if (x <= -kTwo63) return append_integer(out, INT64_MIN);
    append_integer(out, static_cast<int64_t>(x));
}

// Value texts are listed ascending by unsigned bytes, a prefix before the
// longer text (as std::string compares them).
//
// A text with its first eight bytes as a big-endian number (zero-padded):
// the numbers order texts that way wherever they differ, so most
// comparisons of a sort are one integer comparison instead of a call to
// compare bytes, and the sort moves 24-byte keys instead of strings.
struct TextKey {
    uint64_t prefix;
    std::string_view text;
};

inline uint64_t text_prefix(std::string_view t) noexcept {
    unsigned char b[8] = {};
    if (!t.empty()) std::memcpy(b, t.data(), std::min<size_t>(t.size(), 8));
    uint64_t v = 0;
    for (unsigned char c : b) v = (v << 8) | c;
    return v;
}

inline bool key_less(const TextKey& x, const TextKey& y) noexcept {
    if (x.prefix != y.prefix) return x.prefix < y.prefix;
    return x.text < y.text;  // unsigned bytes, a prefix first
}

// The distinct texts of a str column in that order; only the first
// kTopValuesShown when `cut`. Selecting those first costs a few comparisons
// per text instead of a full sort's log2(n); texts that compare equal are
// equal bytes, so the result is the same as sorting and cutting.
std::vector<std::string> sorted_texts(const ExactTextState& set, bool cut) {
    std::vector<TextKey> keys;
    keys.reserve(set.size());
    set.for_each([&](std::string_view t) { keys.push_back(TextKey{text_prefix(t), t}); });
    if (cut && keys.size() > kTopValuesShown) {
        const auto end = keys.begin() + static_cast<std::ptrdiff_t>(kTopValuesShown);
        std::nth_element(keys.begin(), end, keys.end(), key_less);
        keys.erase(end, keys.end());
    }
    std::sort(keys.begin(), keys.end(), key_less);
    std::vector<std::string> out;
    out.reserve(keys.size());
    for (const TextKey& k : keys) out.emplace_back(k.text);
    return out;
}

// The kTopValuesShown smallest of a stream of texts (as sorting them all and
// cutting would leave them) and how many there were, without keeping the
// others: a max-heap of the smallest so far, so most texts cost one
// comparison and no allocation.
class ShownTexts {
public:
    // No reserve: the heap becomes the profile's top_values, and 100 empty
    // strings (3.2 KB) on every column of a table of 100 000 short columns
    // would cost 320 MB.
    ShownTexts() = default;

    // Offers the text in `scratch`, which is left to be reused.
    void offer(std::string& scratch) {
        ++count_;
        if (heap_.size() < kTopValuesShown) {
            heap_.push_back(scratch);
            std::push_heap(heap_.begin(), heap_.end());
        } else if (scratch < heap_.front()) {
            std::pop_heap(heap_.begin(), heap_.end());
            heap_.back().swap(scratch);
            std::push_heap(heap_.begin(), heap_.end());
        }
    }
    int64_t count() const noexcept { return count_; }
    // True when the list is full and a text whose first two bytes are at
    // least (first, second) would be turned away: it need not be made.
    // count_one counts it instead. A second byte of 0 stands for any.
    bool refuses_from(unsigned char first, unsigned char second) const noexcept {
        if (heap_.size() != kTopValuesShown) return false;
        const std::string& largest = heap_.front();
        const auto byte = [&](size_t i) { return i < largest.size() ? static_cast<unsigned char>(largest[i]) : 0; };
        // Greater in the first two bytes: greater, never equal.
        return first != byte(0) ? first > byte(0) : second > byte(1);
    }
    void count_one() noexcept { ++count_; }
    // The shown texts, ascending.
    std::vector<std::string> take() {
        std::sort_heap(heap_.begin(), heap_.end());
        return std::move(heap_);
    }

private:
    std::vector<std::string> heap_;
    int64_t count_ = 0;
};

// Calls f(i) for every i < n, in a scattered order. A window lists its
// values in increasing order, in which nearly every text of a long run
// would displace one among the shown (the first texts in byte order):
// striding by about n / phi spreads each run over the whole walk.
template <class F>
void for_each_scattered(size_t n, F&& f) {
    if (n == 0) return;
    size_t step = static_cast<size_t>(static_cast<double>(n) * 0.6180339887) | 1;
    while (std::gcd(step, n) != 1) ++step;
    size_t i = 0;
    for (size_t j = 0; j < n; ++j) {
        f(i);
        i += step;
        if (i >= n) i -= n;
    }
}

// Exact distinct values of a numeric column (int, float, or datetime written
// as integers), offered to `shown` and, with their counts, to `frequent`;
// their quantiles go to `quantiles`. False when the tracking overflowed.
bool numeric_distinct(const ColumnAccumulator& a, bool as_integers, ShownTexts& shown,
                      FrequentValues& frequent, std::vector<std::pair<double, double>>& quantiles) {
    if (a.numbers.overflowed() || (a.is_pure_int64 && a.ints.overflowed())) return false;
    std::string text;
    text.reserve(32);
    if (a.is_pure_int64) {
        std::vector<CountedValue<__int128>> values;
        values.reserve(a.ints.size());
        a.ints.for_each_int_counted([&](int64_t v, uint64_t c) { values.push_back({v, c}); });
        a.ints.for_each_uint_counted([&](uint64_t v, uint64_t c) { values.push_back({v, c}); });
        for_each_scattered(values.size(), [&](size_t i) {
            const __int128 v = values[i].value;
            text.clear();
            if (v > INT64_MAX) {
                append_unsigned(text, static_cast<uint64_t>(v));
            } else {
                append_integer(text, static_cast<int64_t>(v));
            }
            frequent.offer(text, values[i].count);
            shown.offer(text);
        });
        quantiles = exact_quantiles(values);
    } else {
        std::vector<CountedValue<double>> values;
        values.reserve(a.numbers.size());
        a.numbers.for_each_counted([&](double x, uint64_t c) { values.push_back({x, c}); });
        for_each_scattered(values.size(), [&](size_t i) {
            const double x = values[i].value;
            const uint64_t c = values[i].count;
            // Most values go unwritten once the shown list holds small
            // texts: the sign and whether |x| reaches 1 bound the first two
            // bytes of the text from below ("-1" for x <= -1, "1" for
            // x >= 1; below 1, "-0" and "0").
            const bool negative = std::signbit(x);
            const unsigned char digit = std::fabs(x) >= 1 ? '1' : '0';
            if (frequent.refuses(c) &&
                shown.refuses_from(negative ? '-' : digit, negative ? digit : 0)) {
                shown.count_one();
                return;
            }
            text.clear();
            if (as_integers) {
                append_integer_text(text, x);
            } else {
                append_fixed6(text, x);
            }
            frequent.offer(text, c);
            shown.offer(text);
        });
        quantiles = exact_quantiles(values);
    }
    return true;
}

// Frequent values and quantiles of a group past the distinct limit, from
// its summaries: counts at most `error` below the truth, quantiles within
// the sketch's rank error.
void from_text_tail(const TextTail& tail, ColumnProfile& p) {
    FrequentValues frequent;
    for (const HeavyHitters::Entry& e : tail.frequent.entries()) frequent.offer(tail.frequent.text(e), e.count);
    p.frequent_values = frequent.take();
    p.frequent_values_error = static_cast<int64_t>(tail.frequent.error_bound());
}

void from_number_tail(const NumberTail& tail, bool as_integers, ColumnProfile& p) {
    FrequentValues frequent;
    std::string text;
    for (const HeavyHitters::Entry& e : tail.frequent.entries()) {
        double x;
        std::memcpy(&x, &e.key, 8);
        text.clear();
        if (as_integers) {
            append_integer_text(text, x);
        } else {
            append_fixed6(text, x);
        }
        frequent.offer(text, e.count);
    }
    p.frequent_values = frequent.take();
    p.frequent_values_error = static_cast<int64_t>(tail.frequent.error_bound());
    p.quantiles = tail.quantiles.quantiles(kQuantileLevels.data(), kQuantileLevels.size());
}

const NumberTail* number_tail(const ColumnAccumulator& a) {
    const NumberTail* t = a.is_pure_int64 ? a.ints.tail() : nullptr;
    return t != nullptr ? t : a.numbers.tail();
}

// The extremes of a datetime column in microseconds: exact while every
// value came in as an integer (the CSV and Arrow roads both record them so).
void datetime_extremes(const ColumnAccumulator& a, int64_t& lo, int64_t& hi) {
    if (a.is_pure_int64 && a.exact_int_min <= a.exact_int_max) {
        lo = a.exact_int_min;
        hi = a.exact_int_max;
        return;
    }
    const auto clamp = [](double x) {
        if (x >= kTwo63) return INT64_MAX;
        if (x <= -kTwo63) return INT64_MIN;
        return static_cast<int64_t>(x);
    };
    lo = clamp(a.val_min);
    hi = clamp(a.val_max);
}

// Datetime columns whose values are microseconds: unit, zone, extremes and
// range as texts, and the exact distinct values as ISO texts (the first
// shown in byte order, which is time order for years 0000-9999).
// Whether the texts of instants in [lo, hi] sort as the instants do: dates
// and timestamps in the years 0000-9999 (fixed-width fields, a shorter
// text being a prefix of a later one), times of one day. Signed years and
// durations do not.
bool texts_in_time_order(DatetimeUnit unit, int64_t lo, int64_t hi) {
    constexpr int64_t kDay = int64_t{86400} * 1000000;
    constexpr int64_t kYear0 = days_from_civil(0, 1, 1) * kDay;
    constexpr int64_t kYear10000 = days_from_civil(10000, 1, 1) * kDay;
    switch (unit) {
        case DatetimeUnit::Date:
        case DatetimeUnit::Timestamp: return lo >= kYear0 && hi < kYear10000;
        case DatetimeUnit::Time: return lo >= 0 && hi < kDay;
        default: return false;
    }
}

// The microseconds of a datetime value recorded as a double.
int64_t datetime_micros(double x) {
    if (x >= kTwo63) return INT64_MAX;
    if (x <= -kTwo63) return INT64_MIN;
    return static_cast<int64_t>(x);
}

// Frequent values (as ISO texts) and quantiles (of the microseconds) of a
// datetime column: exact from the set's counts while it holds, else from
// the summaries past the limit. `ordered`: the column's texts sort as its
// instants, so the values tied on count are ordered without writing them.
void datetime_counts(const ColumnAccumulator& a, DatetimeUnit unit, bool utc, bool ordered,
                     ColumnProfile& p) {
    FrequentValues frequent;
    if (!(a.numbers.overflowed() || (a.is_pure_int64 && a.ints.overflowed()))) {
        if (a.is_pure_int64) {
            std::vector<CountedValue<__int128>> values;
            values.reserve(a.ints.size());
            a.ints.for_each_int_counted([&](int64_t v, uint64_t c) { values.push_back({v, c}); });
            if (ordered) {
                // Only the shown ones are written: by count, then by time.
                std::vector<std::pair<uint64_t, int64_t>> best;
                best.reserve(values.size());
                for (const auto& cv : values) best.push_back({cv.count, static_cast<int64_t>(cv.value)});
                const size_t k = std::min(best.size(), kFrequentValuesShown);
                std::partial_sort(best.begin(), best.begin() + static_cast<std::ptrdiff_t>(k), best.end(),
                                  [](const auto& x, const auto& y) {
                                      return x.first != y.first ? x.first > y.first : x.second < y.second;
                                  });
                for (size_t i = 0; i < k; ++i) frequent.offer(datetime_text(best[i].second, unit, utc), best[i].first);
            } else {
                for (const auto& cv : values)
                    frequent.offer(datetime_text(static_cast<int64_t>(cv.value), unit, utc), cv.count);
            }
            p.quantiles = exact_quantiles(values);
        } else {
            std::vector<CountedValue<double>> values;
            values.reserve(a.numbers.size());
            a.numbers.for_each_counted([&](double x, uint64_t c) {
                frequent.offer(datetime_text(datetime_micros(x), unit, utc), c);
                values.push_back({x, c});
            });
            p.quantiles = exact_quantiles(values);
        }
        p.frequent_values = frequent.take();
        p.frequent_values_exact = true;
        p.quantiles_exact = true;
        return;
    }
    if (const NumberTail* tail = number_tail(a)) {
        for (const HeavyHitters::Entry& e : tail->frequent.entries()) {
            double x;
            std::memcpy(&x, &e.key, 8);
            frequent.offer(datetime_text(datetime_micros(x), unit, utc), e.count);
        }
        p.frequent_values = frequent.take();
        p.frequent_values_error = static_cast<int64_t>(tail->frequent.error_bound());
        p.quantiles = tail->quantiles.quantiles(kQuantileLevels.data(), kQuantileLevels.size());
    }
}

void finish_datetime(const ColumnAccumulator& a, ColumnProfile& p) {
    const DatetimeUnit unit = a.datetime_unit;
    const bool utc = !a.datetime_zone.empty();
    p.datetime_unit = datetime_unit_name(unit);
    p.timezone = a.datetime_zone;
    int64_t lo = 0, hi = 0;
    if (a.valid_count >= 1) {
        datetime_extremes(a, lo, hi);
        p.min_text = datetime_text(lo, unit, utc);
        p.max_text = datetime_text(hi, unit, utc);
        p.range_text = duration_text(static_cast<uint64_t>(hi) - static_cast<uint64_t>(lo), false);
    }
    datetime_counts(a, unit, utc, texts_in_time_order(unit, lo, hi), p);
    if (a.numbers.overflowed() || (a.is_pure_int64 && a.ints.overflowed())) return;
    p.exact_unique_valid = true;
    if (a.is_pure_int64 && texts_in_time_order(unit, lo, hi)) {
        // The first texts in byte order are those of the earliest instants:
        // pick those, then write only them (writing every distinct value
        // cost about as much as reading the column).
        std::vector<int64_t> values;
        values.reserve(a.ints.size());
        a.ints.for_each_int([&](int64_t v) { values.push_back(v); });
        p.unique_exact = static_cast<int64_t>(values.size());
        if (values.size() > kTopValuesShown) {
            const auto end = values.begin() + static_cast<std::ptrdiff_t>(kTopValuesShown);
            std::nth_element(values.begin(), end, values.end());
            values.erase(end, values.end());
        }
        std::sort(values.begin(), values.end());
        p.top_values.reserve(values.size());
        for (int64_t v : values) p.top_values.push_back(datetime_text(v, unit, utc));
        return;
    }
    ShownTexts shown;
    std::string text;
    const auto offer = [&](int64_t us) {
        text = datetime_text(us, unit, utc);
        shown.offer(text);
    };
    if (a.is_pure_int64) {
        a.ints.for_each_int(offer);
        // Past int64 there are no datetime values; none reach this set.
    } else {
        a.numbers.for_each([&](double x) {
            int64_t us = 0;
            if (x >= kTwo63) us = INT64_MAX;
            else if (x <= -kTwo63) us = INT64_MIN;
            else us = static_cast<int64_t>(x);
            offer(us);
        });
    }
    p.unique_exact = shown.count();
    p.top_values = shown.take();
}

}  // namespace

ColumnProfile build_column_profile(const ColumnAccumulator& a, const DistinctSketch& sketch,
                                   ProfileSource source) {
    ColumnProfile p;
    const int64_t n = a.valid_count;
    const CellKind type = a.type;
    const bool is_int = type == CellKind::Int;
    const bool is_float = type == CellKind::Float;
    const bool is_bool = type == CellKind::Bool;
    const bool is_str = type == CellKind::Str;
    const bool is_datetime = type == CellKind::Datetime;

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
                p.exact_int_sum = a.sum_overflow ? 0 : static_cast<int64_t>(a.exact_int_sum);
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

    // Signs, for int and float columns.
    if (is_int || is_float) {
        p.zero_count = a.zero_count;
        p.negative_count = a.negative_count;
    }

    // 6. Exact distinct texts.
    if (is_str) {
        if (!a.texts.overflowed()) {
            FrequentValues frequent;
            a.texts.for_each_counted([&](std::string_view t, uint64_t c) { frequent.offer(t, c); });
            p.frequent_values = frequent.take();
            p.frequent_values_exact = true;
            const int64_t count = static_cast<int64_t>(a.texts.size());
            // CSV profiles list every text; Arrow ones only the first shown.
            p.top_values = sorted_texts(a.texts, source == ProfileSource::Arrow);
            p.unique_exact = count;
            p.exact_unique_valid = true;
            p.unique_approx = count;
        } else if (const TextTail* tail = a.texts.tail()) {
            from_text_tail(*tail, p);
        }
        return p;
    }

    // 7. Numeric columns: histogram and exact distinct values.
    if (is_int || is_float) {
        p.histogram_bins = histogram_bins(a.sample.values, p.val_min, p.val_max, n);
        ShownTexts shown;
        FrequentValues frequent;
        if (numeric_distinct(a, is_int, shown, frequent, p.quantiles)) {
            p.frequent_values = frequent.take();
            p.frequent_values_exact = true;
            p.quantiles_exact = true;
            const int64_t count = shown.count();
            p.exact_unique_valid = true;
            p.unique_exact = count;
            p.unique_approx = count;
            p.unique_pct = n >= 1 ? 100.0 * static_cast<double>(count) / static_cast<double>(n) : 0;
            p.top_values = shown.take();
        } else if (const NumberTail* tail = number_tail(a)) {
            from_number_tail(*tail, is_int, p);
        }
        return p;
    }

    if (is_datetime && a.datetime_unit != DatetimeUnit::None) {
        finish_datetime(a, p);
        return p;
    }

    // Datetime with raw ticks: exact distinct ticks, written as integers;
    // the approximate count stays the sketch's. Quantiles are of the ticks.
    if (is_datetime) {
        ShownTexts shown;
        FrequentValues frequent;
        if (numeric_distinct(a, true, shown, frequent, p.quantiles)) {
            p.frequent_values = frequent.take();
            p.frequent_values_exact = true;
            p.quantiles_exact = true;
            p.exact_unique_valid = true;
            p.unique_exact = shown.count();
            p.top_values = shown.take();
        } else if (const NumberTail* tail = number_tail(a)) {
            from_number_tail(*tail, true, p);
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
