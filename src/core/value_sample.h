#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vorna {

inline constexpr size_t kSampleCapacity = 512;

// One step of the sample's 64-bit LCG (Knuth's MMIX constants); draws are
// taken from the new state.
inline uint64_t sample_lcg_advance(uint64_t& state) noexcept {
    state = state * 0x5851f42d4c957f2dULL + 0x14057b7ef767814fULL;
    return state;
}

// Bounded uniform sample of a column's numeric values (reservoir with a
// 64-bit LCG), the source of the 16-bin histogram.
class ValueSample {
public:
    std::vector<double> values;
    uint64_t state = 0x853c49e6748fea9bULL;

    // n: the column's valid_count after counting x. Inline: it runs once per
    // numeric cell.
    void offer(double x, int64_t n) {
        if (values.size() < kSampleCapacity) {
            // Grown as values come, so a column of a few values holds a few.
            values.push_back(x);
            return;
        }
        const uint32_t r = static_cast<uint32_t>(sample_lcg_advance(state) >> 32);
        // The one division, only once the sample is full; 32-bit when n fits
        // (r mod n is r itself when it does not).
        const uint64_t un = static_cast<uint64_t>(n);
        const uint64_t pick = un > UINT32_MAX ? r : r % static_cast<uint32_t>(un);
        if (pick < kSampleCapacity) values[r & (kSampleCapacity - 1)] = x;
    }
    // Folds other's sample in, weighted by n_a (this) and n_b (other).
    void merge(const ValueSample& other, int64_t n_a, int64_t n_b);
};

// 16 equal-width bins over [lo, hi] from the sample; n is the column's
// valid_count (a constant column puts all n into bin 0).
std::array<int64_t, 16> histogram_bins(const std::vector<double>& sample, double lo, double hi,
                                       int64_t n);

}  // namespace vorna
