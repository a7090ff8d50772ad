#pragma once
// Mergeable quantile sketch for a column whose exact values passed the
// distinct limit: a stack of compactors (Karnin, Lang and Liberty's KLL,
// capacities shrinking by 2/3 per level below the top). A compaction sorts a
// full level and promotes every other item, starting at a random parity, to
// the level above, where each item weighs twice as much; weights always add
// up to the number of values.
//
// With kK = 350 the normalised rank error of any quantile stays below 1% at
// 99% confidence (the bound is about 2.3/kK per query in the analysis; the
// test measures 10^7 values from three distributions). The state is about
// 3 kK doubles: 8.5 KB per column per worker at most.
//
// The parities come from a generator seeded with a constant and carried in
// the state, so a run (and a merge in a fixed order) gives the same
// quantiles every time.
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace vorna {

class QuantileSketch {
public:
    static constexpr uint32_t kK = 350;
    static constexpr uint64_t kSeed = 0x9e3779b97f4a7c15ULL;

    QuantileSketch();

    void add(double x) {
        levels_[0].push_back(x);
        ++n_;
        if (++held_ >= capacity_total_) compress();
    }
    // x taken `times` times at once: one item on each level of a set bit.
    void add(double x, uint64_t times);
    void merge(const QuantileSketch& other);

    uint64_t count() const noexcept { return n_; }
    // The value at each of `levels` (fractions in [0, 1]): the item whose
    // weighted rank is nearest (n - 1) q, as (level, value).
    template <size_t N>
    std::vector<std::pair<double, double>> quantiles(const double (&levels)[N]) const {
        return quantiles(levels, N);
    }
    std::vector<std::pair<double, double>> quantiles(const double* levels, size_t count) const;

    // The raw state, for the byte format: the items of each level and the
    // generator state.
    const std::vector<std::vector<double>>& levels() const noexcept { return levels_; }
    uint64_t generator() const noexcept { return rng_; }
    // Rebuilds a sketch from the raw state; false when it is not one that
    // adds and compactions can make (weights not adding up to `n`).
    bool restore(std::vector<std::vector<double>> levels, uint64_t n, uint64_t generator);

private:
    uint32_t capacity(size_t level) const noexcept;
    void grow();
    void compress();
    void compact(size_t level);
    bool coin() noexcept;

    std::vector<std::vector<double>> levels_;
    uint64_t n_ = 0;
    uint64_t held_ = 0;            // items over all levels
    uint64_t capacity_total_ = 0;  // the sum of the levels' capacities
    uint64_t rng_ = kSeed;
};

}  // namespace vorna
