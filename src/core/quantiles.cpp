#include "core/quantiles.h"

#include <algorithm>
#include <cmath>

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
    select_ranks(values.data(), values.data() + values.size(), 0, wanted.data(), wanted.data() + m, found.data(),
                 depth);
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
