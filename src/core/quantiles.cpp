#include "core/quantiles.h"

#include <algorithm>
#include <cmath>

namespace vorna {

namespace {

template <class T>
std::vector<std::pair<double, double>> quantiles_of(std::vector<CountedValue<T>>& values) {
    std::vector<std::pair<double, double>> out;
    if (values.empty()) return out;
    std::sort(values.begin(), values.end(),
              [](const CountedValue<T>& a, const CountedValue<T>& b) { return a.value < b.value; });
    // ends[i]: how many values sort at or before values[i].
    std::vector<uint64_t> ends(values.size());
    uint64_t n = 0;
    for (size_t i = 0; i < values.size(); ++i) ends[i] = n += values[i].count;
    const auto at = [&](uint64_t rank) -> const T& {
        const size_t i = static_cast<size_t>(std::upper_bound(ends.begin(), ends.end(), rank) - ends.begin());
        return values[std::min(i, values.size() - 1)].value;
    };
    out.reserve(kQuantileLevels.size());
    for (double q : kQuantileLevels) {
        // numpy's "linear": the virtual index (n - 1) q, its floor and the
        // fraction past it; a + (b - a) t below t = 0.5, b - (b - a)(1 - t)
        // from there, so either end is reproduced exactly.
        const double virt = static_cast<double>(n - 1) * q;
        const double below = std::floor(virt);
        const double t = virt - below;
        const uint64_t lo = static_cast<uint64_t>(below);
        const T& a = at(lo);
        const T& b = at(std::min(lo + 1, n - 1));
        const double diff = static_cast<double>(b - a);
        const double v = t >= 0.5 ? static_cast<double>(b) - diff * (1 - t)
                                  : static_cast<double>(a) + diff * t;
        out.emplace_back(q, v);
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
