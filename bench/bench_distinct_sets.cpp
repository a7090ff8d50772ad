// Exact distinct tracking: the open-addressing sets (flat_set.h, used by
// ExactIntState / ExactNumberState / ExactTextState) against the same group
// logic on std::unordered_set, over a column of N values with D distinct
// values. D = 10^6 passes the 100000 limit: the group fills, overflows and
// frees, which is the common path of a high-cardinality column.
//
// Also times the accumulator's whole per-cell path (add_int, add_float,
// add_string) on the same columns.
//
// Usage: bench_distinct_sets [N=10000000] [runs=3]

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "bench_clock.h"
#include "core/column_accumulator.h"
#include "core/distinct_state.h"

using namespace vorna;

namespace {

// ---- the same groups on std::unordered_set ----

struct StdIntGroup {
    std::unordered_set<int64_t> set;
    bool overflowed = false;
    void record(int64_t v) {
        if (overflowed) return;
        if (set.insert(v).second && set.size() > kExactDistinctLimit) {
            overflowed = true;
            std::unordered_set<int64_t>().swap(set);
        }
    }
    size_t size() const { return set.size(); }
};

struct StdNumberGroup {
    std::unordered_set<double> set;  // std::hash<double> maps both zeros to one hash
    bool overflowed = false;
    void record(double x) {
        if (overflowed) return;
        if (set.insert(x).second && set.size() > kExactDistinctLimit) {
            overflowed = true;
            std::unordered_set<double>().swap(set);
        }
    }
    size_t size() const { return set.size(); }
};

struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

struct StdTextGroup {
    std::unordered_set<std::string, TextHash, std::equal_to<>> set;
    bool overflowed = false;
    void record(std::string_view t) {
        if (overflowed) return;
        if (set.find(t) != set.end()) return;
        set.emplace(t);
        if (set.size() > kExactDistinctLimit) {
            overflowed = true;
            decltype(set)().swap(set);
        }
    }
    size_t size() const { return set.size(); }
};

// ---- data ----

// The cells of one column laid out in scan order, as a chunk would feed
// them: values are read sequentially, only the sets see the cardinality.
struct Column {
    std::vector<int64_t> ints;
    std::vector<double> numbers;
    std::vector<char> text_bytes;
    std::vector<uint64_t> text_end;  // text i is [text_end[i-1], text_end[i])

    std::string_view text(size_t i) const {
        const uint64_t b = i == 0 ? 0 : text_end[i - 1];
        return std::string_view(text_bytes.data() + b, text_end[i] - b);
    }
};

Column make_column(size_t n, size_t distinct, uint64_t seed) {
    std::vector<int64_t> ints(distinct);
    std::vector<std::string> texts(distinct);
    for (size_t i = 0; i < distinct; ++i) {
        ints[i] = static_cast<int64_t>(fmix64(i + 1) >> 20);
        texts[i] = "customer-" + std::to_string(fmix64(i) % 100000000000ULL);
    }
    Column c;
    c.ints.resize(n);
    c.numbers.resize(n);
    c.text_end.resize(n);
    std::mt19937_64 rng(seed);
    std::uniform_int_distribution<size_t> d(0, distinct - 1);
    for (size_t i = 0; i < n; ++i) {
        const size_t p = d(rng);
        c.ints[i] = ints[p];
        c.numbers[i] = static_cast<double>(ints[p]) * 0.37;
        c.text_bytes.insert(c.text_bytes.end(), texts[p].begin(), texts[p].end());
        c.text_end[i] = c.text_bytes.size();
    }
    return c;
}

template <class F>
double median_ns_per_value(size_t n, int runs, F&& run) {
    std::vector<double> t;
    for (int r = 0; r < runs; ++r) {
        const double t0 = cpu_ns();
        run();
        t.push_back((cpu_ns() - t0) / static_cast<double>(n));
    }
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

size_t sink = 0;

}  // namespace

int main(int argc, char** argv) {
    const size_t n = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 10000000;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
    std::printf("N = %zu values per column, median of %d runs, ns per value\n", n, runs);
    std::printf("%-10s %-8s %10s %10s %10s  %s\n", "distinct", "kind", "flat", "std", "acc-path", "result");
    for (size_t distinct : {size_t{50}, size_t{100}, size_t{10000}, size_t{1000000}}) {
        const Column c = make_column(n, distinct, distinct);

        // Integers.
        size_t r_flat = 0, r_std = 0;
        const double int_flat = median_ns_per_value(n, runs, [&] {
            ExactIntState s;
            for (int64_t v : c.ints) s.record_int(v);
            r_flat = s.overflowed() ? 0 : s.size();
        });
        const double int_std = median_ns_per_value(n, runs, [&] {
            StdIntGroup s;
            for (int64_t v : c.ints) s.record(v);
            r_std = s.overflowed ? 0 : s.size();
        });
        const double int_acc = median_ns_per_value(n, runs, [&] {
            ColumnAccumulator a;
            a.type = vorna::CellKind::Int;
            for (int64_t v : c.ints) a.add_int(v);
            sink += a.ints.size();
        });
        std::printf("%-10zu %-8s %10.2f %10.2f %10.2f  %zu/%zu\n", distinct, "int", int_flat, int_std, int_acc,
                    r_flat, r_std);

        // Numbers.
        const double num_flat = median_ns_per_value(n, runs, [&] {
            ExactNumberState s;
            for (double x : c.numbers) s.record(x);
            r_flat = s.overflowed() ? 0 : s.size();
        });
        const double num_std = median_ns_per_value(n, runs, [&] {
            StdNumberGroup s;
            for (double x : c.numbers) s.record(x);
            r_std = s.overflowed ? 0 : s.size();
        });
        const double num_acc = median_ns_per_value(n, runs, [&] {
            ColumnAccumulator a;
            a.type = vorna::CellKind::Float;
            for (double x : c.numbers) a.add_float(x);
            sink += a.numbers.size();
        });
        std::printf("%-10zu %-8s %10.2f %10.2f %10.2f  %zu/%zu\n", distinct, "number", num_flat, num_std, num_acc,
                    r_flat, r_std);

        // Texts. At D = 50 the flat side runs on the 64-entry small list
        // (no hashing) while the std side hashes; above 64 both are sets.
        const double txt_flat = median_ns_per_value(n, runs, [&] {
            ExactTextState s;
            for (size_t i = 0; i < n; ++i) {
                const std::string_view t = c.text(i);
                s.record(t.data(), t.size());
            }
            r_flat = s.overflowed() ? 0 : s.size();
        });
        const double txt_std = median_ns_per_value(n, runs, [&] {
            StdTextGroup s;
            for (size_t i = 0; i < n; ++i) s.record(c.text(i));
            r_std = s.overflowed ? 0 : s.size();
        });
        const double txt_acc = median_ns_per_value(n, runs, [&] {
            ColumnAccumulator a;
            a.type = vorna::CellKind::Str;
            for (size_t i = 0; i < n; ++i) {
                const std::string_view t = c.text(i);
                a.add_string(t.data(), t.size());
            }
            sink += a.texts.size();
        });
        std::printf("%-10zu %-8s %10.2f %10.2f %10.2f  %zu/%zu\n", distinct, "text", txt_flat, txt_std, txt_acc,
                    r_flat, r_std);
    }

    // Merging two workers' sets of 90 000 values each (overlapping by half),
    // as the end of a profile of a file with ~135 000 distinct values does.
    const size_t half = 90000;
    ExactIntState ia, ib;
    ExactNumberState na, nb;
    ExactTextState ta, tb;
    for (size_t i = 0; i < half; ++i) {
        const uint64_t a = fmix64(i), b = fmix64(i + half / 2);
        ia.record_int(static_cast<int64_t>(a >> 1));
        ib.record_int(static_cast<int64_t>(b >> 1));
        na.record(static_cast<double>(a >> 11));
        nb.record(static_cast<double>(b >> 11));
        const std::string sa = "2024-01-01 " + std::to_string(a % 1000000000000ULL);
        const std::string sb = "2024-01-01 " + std::to_string(b % 1000000000000ULL);
        ta.record(sa.data(), sa.size());
        tb.record(sb.data(), sb.size());
    }
    const double merge_int = median_ns_per_value(half, runs, [&] {
        ExactIntState m = ia;
        ExactNumberState unused;
        m.merge(ib, true, unused);
        sink += m.size();
    });
    const double merge_num = median_ns_per_value(half, runs, [&] {
        ExactNumberState m = na;
        m.merge(nb);
        sink += m.size();
    });
    const double merge_txt = median_ns_per_value(half, runs, [&] {
        ExactTextState m = ta;
        m.merge(tb);
        sink += m.size();
    });
    std::printf("merge of two 90000-value sets, ns per merged value: int %.2f  number %.2f  text %.2f\n",
                merge_int, merge_num, merge_txt);
    return sink == 42 ? 1 : 0;
}
