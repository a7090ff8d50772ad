#include "core/value_sample.h"

#include <algorithm>
#include <cmath>

namespace vorna {

namespace {

inline uint32_t draw32(uint64_t& state) noexcept {
    return static_cast<uint32_t>(sample_lcg_advance(state) >> 32);
}
inline double draw_unit(uint64_t& state) noexcept {
    return static_cast<double>(sample_lcg_advance(state) >> 11) * 0x1.0p-53;
}

void shuffle(std::vector<double>& v, uint64_t& state) noexcept {
    for (size_t i = v.size(); i-- > 1;) {
        const size_t j = draw32(state) % (i + 1);
        std::swap(v[i], v[j]);
    }
}

}  // namespace

void ValueSample::merge(const ValueSample& other, int64_t n_a, int64_t n_b) {
    const std::vector<double>& b = other.values;
    if (b.empty()) return;
    if (values.empty()) {
        values = b;
        return;
    }
    if (values.size() + b.size() <= kSampleCapacity) {
        values.insert(values.end(), b.begin(), b.end());
        return;
    }
    int64_t k_total = n_a + n_b;
    if (k_total < 1) k_total = 1;
    shuffle(values, state);
    std::vector<double> shuffled_b = b;
    shuffle(shuffled_b, state);

    const double p = static_cast<double>(n_a) / static_cast<double>(k_total);
    size_t k = 0;
    for (size_t i = 0; i < kSampleCapacity; ++i)
        if (p > draw_unit(state)) ++k;

    size_t take_a = std::min(k, values.size());
    size_t take_b = kSampleCapacity - take_a;
    if (shuffled_b.size() < take_b) {
        take_b = shuffled_b.size();
        take_a = std::min(values.size(), kSampleCapacity - shuffled_b.size());
    }
    values.resize(take_a);
    values.insert(values.end(), shuffled_b.begin(), shuffled_b.begin() + take_b);
}

std::array<int64_t, 16> histogram_bins(const std::vector<double>& sample, double lo, double hi,
                                       int64_t n) {
    std::array<int64_t, 16> bins{};
    if (!sample.empty() && hi > lo) {
        const double width = hi - lo;
        // A range wider than the largest double (lo near -max, hi near +max)
        // would make every bin position 0 or NaN; halving both ends keeps the
        // same proportions in range.
        const bool halve = std::isinf(width);
        for (double v : sample) {
            const double t = halve ? (v * 0.5 - lo * 0.5) / (hi * 0.5 - lo * 0.5) * 16
                                   : (v - lo) / width * 16;
            // Truncation toward zero, then the clamp to [0, 15]; done on the
            // double so no out-of-range conversion happens.
            const int b = t >= 15 ? 15 : (t >= 1 ? static_cast<int>(t) : 0);
            ++bins[b];
        }
    } else if (hi == lo && n >= 1) {
        bins[0] = n;
    }
    return bins;
}

}  // namespace vorna
