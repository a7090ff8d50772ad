#include "core/quantiles.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

namespace vorna {

namespace {

// Finds, for each of the ascending ranks (0-based, counted with the values'
// counts) in [r_first, r_last), the value at that rank, writing it to the
// matching place of `out`. A quickselect that follows every rank at once:
// a column's 14 ranks cost a few passes over its values where sorting them
// all cost log2(n) (most of the time of finishing a wide file). `base` is
// the rank of the range's first value; `depth` falls back to sorting when
// the pivots keep landing badly.
template <class T>
void select_ranks(CountedValue<T>* first, CountedValue<T>* last, uint64_t base, const uint64_t* r_first,
                  const uint64_t* r_last, T* out, int depth) {
    const auto by_value = [](const CountedValue<T>& a, const CountedValue<T>& b) { return a.value < b.value; };
    while (r_first != r_last) {
        if (last - first <= 16 || depth-- <= 0) {
            std::sort(first, last, by_value);
            uint64_t end = base;
            for (CountedValue<T>* v = first; v != last && r_first != r_last; ++v) {
                end += v->count;
                for (; r_first != r_last && *r_first < end; ++r_first) *out++ = v->value;
            }
            return;
        }
        const T a = first->value, b = first[(last - first) / 2].value, c = last[-1].value;
        const T pivot = std::max(std::min(a, b), std::min(std::max(a, b), c));
        CountedValue<T>* lt = std::partition(first, last, [&](const CountedValue<T>& v) { return v.value < pivot; });
        CountedValue<T>* eq = std::partition(lt, last, [&](const CountedValue<T>& v) { return !(pivot < v.value); });
        uint64_t below = 0, equal = 0;
        for (const CountedValue<T>* v = first; v != lt; ++v) below += v->count;
        for (const CountedValue<T>* v = lt; v != eq; ++v) equal += v->count;
        const uint64_t* r_mid = std::lower_bound(r_first, r_last, base + below);
        const uint64_t* r_high = std::lower_bound(r_mid, r_last, base + below + equal);
        select_ranks(first, lt, base, r_first, r_mid, out, depth);
        out += r_mid - r_first;
        for (const uint64_t* r = r_mid; r != r_high; ++r) *out++ = pivot;
        first = eq;
        base += below + equal;
        r_first = r_high;
    }
}

// A double's bits as an unsigned key in the numbers' order: negatives have
// every bit flipped, the others the sign bit set. (The two zeros differ by
// one, but a set holds one of them.)
inline uint64_t order_key(double x) noexcept {
    uint64_t b;
    std::memcpy(&b, &x, 8);
    return (b >> 63) != 0 ? ~b : b | (uint64_t{1} << 63);
}

constexpr int kRadixBits = 11;
constexpr size_t kRadixBuckets = size_t{1} << kRadixBits;
// Below this many values a range is left to select_ranks, which is as
// fast while the range stays in the first caches (measured: 8 ns a value up
// to 4096 values, 20 from 8192 on, against 13 here at 100 000).
constexpr size_t kRadixFewest = 6144;

// select_ranks for doubles by the bits of their keys, 11 at a time from the
// top: a pass counts the range's values (weighted by their counts) by the
// bits at `shift`; the values of the buckets that hold a wanted rank are
// then moved together, in place, one bucket after another, and each is read
// the same way at the next bits. A few passes over a column's values where
// the quickselect made about twelve (its partitions and sums, for the 14
// ranks). Every value of a range agrees on the bits above `shift`.
void radix_select(CountedValue<double>* first, size_t n, uint64_t base, const uint64_t* r_first,
                  const uint64_t* r_last, double* out, int shift, int depth) {
    if (n < kRadixFewest || shift < 0) {
        select_ranks(first, first + n, base, r_first, r_last, out, depth);
        return;
    }
    const unsigned sh = static_cast<unsigned>(shift);
    const auto bucket = [sh](const CountedValue<double>& v) {
        return static_cast<size_t>(order_key(v.value) >> sh) & (kRadixBuckets - 1);
    };
    std::vector<uint64_t> weight(kRadixBuckets, 0);
    std::vector<uint32_t> members(kRadixBuckets, 0);
    for (size_t i = 0; i < n; ++i) {
        const size_t b = bucket(first[i]);
        weight[b] += first[i].count;
        ++members[b];
    }
    // The buckets holding wanted ranks, in order, with their ranks.
    struct Target {
        size_t bucket;
        uint64_t base;
        const uint64_t* r_first;
        const uint64_t* r_last;
        size_t at;  // where its values go
    };
    std::vector<Target> targets;
    std::vector<uint32_t> class_of(kRadixBuckets, 0);
    size_t gathered = 0;
    uint64_t below = base;
    const uint64_t* r = r_first;
    for (size_t b = 0; b < kRadixBuckets && r != r_last; ++b) {
        const uint64_t end = below + weight[b];
        const uint64_t* r_end = r;
        while (r_end != r_last && *r_end < end) ++r_end;
        if (r_end != r) {
            class_of[b] = static_cast<uint32_t>(targets.size()) + 1;
            targets.push_back({b, below, r, r_end, gathered});
            gathered += members[b];
        }
        r = r_end;
        below = end;
    }
    if (targets.size() == 1 && gathered == n) {
        // Every value in the one bucket: its next bits, in place.
        radix_select(first, n, base, r_first, r_last, out, shift - kRadixBits, depth);
        return;
    }
    // Class 0 (no wanted rank) goes after the targets' values; a value is
    // moved into its class's next place, the value found there carried on,
    // until the cycle closes.
    const size_t classes = targets.size() + 1;
    std::vector<size_t> head(classes), stop(classes);
    head[0] = gathered;
    stop[0] = n;
    for (size_t t = 0; t < targets.size(); ++t) {
        head[t + 1] = targets[t].at;
        stop[t + 1] = targets[t].at + members[targets[t].bucket];
    }
    for (size_t c = 0; c < classes; ++c) {
        while (head[c] < stop[c]) {
            CountedValue<double> v = first[head[c]];
            size_t k = class_of[bucket(v)];
            if (k == c) {
                ++head[c];
                continue;
            }
            do {
                std::swap(v, first[head[k]++]);
                k = class_of[bucket(v)];
            } while (k != c);
            first[head[c]++] = v;
        }
    }
    for (const Target& t : targets) {
        radix_select(first + t.at, members[t.bucket], t.base, t.r_first, t.r_last,
                     out + (t.r_first - r_first), shift - kRadixBits, depth);
    }
}

template <class T>
void select_all(std::vector<CountedValue<T>>& values, const uint64_t* r_first, const uint64_t* r_last,
                T* out, int depth) {
    if constexpr (std::is_same_v<T, double>) {
        radix_select(values.data(), values.size(), 0, r_first, r_last, out, 64 - kRadixBits, depth);
    } else {
        select_ranks(values.data(), values.data() + values.size(), 0, r_first, r_last, out, depth);
    }
}

template <class T>
std::vector<std::pair<double, double>> quantiles_of(std::vector<CountedValue<T>>& values) {
    std::vector<std::pair<double, double>> out;
    if (values.empty()) return out;
    uint64_t n = 0;
    for (const CountedValue<T>& v : values) n += v.count;
    // numpy's "linear": the virtual index (n - 1) q, its floor and the
    // fraction past it; the two order statistics around it are wanted.
    constexpr size_t kLevels = kQuantileLevels.size();
    std::array<uint64_t, 2 * kLevels> ranks{};
    std::array<double, kLevels> fraction{};
    for (size_t i = 0; i < kLevels; ++i) {
        const double virt = static_cast<double>(n - 1) * kQuantileLevels[i];
        const double below = std::floor(virt);
        fraction[i] = virt - below;
        ranks[2 * i] = static_cast<uint64_t>(below);
        ranks[2 * i + 1] = std::min(ranks[2 * i] + 1, n - 1);
    }
    // Each level's pair ascends, but one level's upper rank may pass the
    // next one's lower: select the distinct ranks in order.
    std::array<uint64_t, 2 * kLevels> wanted = ranks;
    std::sort(wanted.begin(), wanted.end());
    const size_t m = static_cast<size_t>(std::unique(wanted.begin(), wanted.end()) - wanted.begin());
    std::array<T, 2 * kLevels> found{};
    int depth = 2;
    for (size_t k = values.size(); k > 1; k >>= 1) depth += 2;
    select_all(values, wanted.data(), wanted.data() + m, found.data(), depth);
    const auto at = [&](uint64_t rank) -> const T& {
        return found[static_cast<size_t>(std::lower_bound(wanted.data(), wanted.data() + m, rank) - wanted.data())];
    };
    out.reserve(kLevels);
    for (size_t i = 0; i < kLevels; ++i) {
        // a + (b - a) t below t = 0.5, b - (b - a)(1 - t) from there, so
        // either end is reproduced exactly.
        const T& a = at(ranks[2 * i]);
        const T& b = at(ranks[2 * i + 1]);
        const double t = fraction[i];
        const double diff = static_cast<double>(b - a);
        const double v = t >= 0.5 ? static_cast<double>(b) - diff * (1 - t) : static_cast<double>(a) + diff * t;
        out.emplace_back(kQuantileLevels[i], v);
    }
    return out;
}

}  // namespace

std::vector<std::pair<double, double>> exact_quantiles(std::vector<CountedValue<double>>& values) {
    return quantiles_of(values);
}

std::vector<std::pair<double, double>> exact_quantiles(std::vector<CountedValue<__int128>>& values) {
    return quantiles_of(values);
}

}  // namespace vorna
