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
// 3 kK doubles plus one batch taken at once (add_sorted): 8.5 KB per column
// per worker, up to 12.5 KB while a batch is being compacted, and as much
// again in scratch for the merges.
//
// Every level is kept sorted where that is cheap: a sorted batch is merged
// into level 0, and the items a compaction promotes (a sorted run) are
// merged into the level above, so a compaction sorts nothing. Items that
// arrive unsorted (single adds, weighted adds, merges, a restored state)
// mark their level, which is sorted when it is next compacted.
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
        unsorted_ |= 1;
        ++n_;
        if (++held_ >= capacity_total_) compress();
    }
    // x taken `times` times at once: one item on each level of a set bit.
    void add(double x, uint64_t times);
    // The `count` values at `sorted` (in increasing order), each once.
    void add_sorted(const double* sorted, size_t count);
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
    uint32_t capacity(size_t level) const noexcept { return capacities_[level]; }
    void grow();
    void compress();
    void compact(size_t level);
    // Merges the sorted run [p, p + count) into a level, or appends it to
    // one that is not sorted anyway.
    void merge_into(size_t level, const double* p, size_t count);
    bool coin() noexcept;

    std::vector<std::vector<double>> levels_;
    std::vector<uint32_t> capacities_;  // per level; they change as levels are added
    uint64_t n_ = 0;
    uint64_t held_ = 0;            // items over all levels
    uint64_t capacity_total_ = 0;  // the sum of the levels' capacities
    uint64_t rng_ = kSeed;
    uint64_t unsorted_ = 0;  // bit h: level h may be out of order
    std::vector<double> promoted_, merged_;  // scratch for compactions
};

}  // namespace vorna
