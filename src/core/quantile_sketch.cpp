/*
 * Estimates quantiles from a weighted sample of the added values: an item at level h stands for
 * 2^h values, and the weights of the held items sum to n_. Additions and merges place items in
 * levels, then compress until held_ is below the total capacity, moving half of a full level up at
 * double weight. A bit per level in unsorted_ records whether it may need sorting, so sorted runs
 * are merged and other levels wait for their compaction to be sorted.
 */
#include "core/quantile_sketch.h"

#include <algorithm>
#include <cmath>

namespace vorna {

QuantileSketch::QuantileSketch() { grow(); }

void QuantileSketch::grow() {
    levels_.emplace_back();
    // Every capacity shrinks by 2/3 per level below the top, so adding a
    // level changes them all; kept per level because compress asks for them
    // at every compaction.
    capacities_.resize(levels_.size());
    capacity_total_ = 0;
    for (size_t h = 0; h < levels_.size(); ++h) {
        const size_t depth = levels_.size() - 1 - h;
        const double c = std::ceil(kK * std::pow(2.0 / 3.0, static_cast<double>(depth)));
        // At least 3, so a level that reaches its capacity has a pair to compact.
        capacities_[h] = std::max<uint32_t>(static_cast<uint32_t>(c), 2) + 1;
        capacity_total_ += capacities_[h];
    }
    if (levels_.size() == 1) levels_[0].reserve(capacity(0));
}

bool QuantileSketch::coin() noexcept {
    // xorshift64*
    rng_ ^= rng_ >> 12;
    rng_ ^= rng_ << 25;
    rng_ ^= rng_ >> 27;
    return ((rng_ * 0x2545F4914F6CDD1DULL) >> 63) != 0;
}

void QuantileSketch::compact(size_t h) {
    // Growing can reallocate levels_, so it must happen before the reference below is taken.
    if (h + 1 >= levels_.size()) grow();
    std::vector<double>& from = levels_[h];
    const uint64_t bit = uint64_t{1} << h;
    if ((unsorted_ & bit) != 0) {
        std::sort(from.begin(), from.end());
        unsorted_ &= ~bit;
    }
    // An odd item stays behind, so the promoted pairs carry the weight
    // exactly.
    double kept = 0;
    const bool odd = (from.size() & 1) != 0;
    if (odd) {
        kept = from.back();
        from.pop_back();
    }
    // One coin picks the even or odd positions for the whole level. From 1, 2, 3, 4, 5 the 5
    // stays, and either 1 and 3 or 2 and 4 move up, so four items of weight 1 become two of weight
    // 2.
    promoted_.clear();
    for (size_t i = coin() ? 1 : 0; i < from.size(); i += 2) promoted_.push_back(from[i]);
    held_ -= from.size() / 2;
    from.clear();
    if (odd) from.push_back(kept);
    merge_into(h + 1, promoted_.data(), promoted_.size());
}

// The run at p must be sorted. Only the level and its bit change here; held_ and n_ are left to
// the caller.
void QuantileSketch::merge_into(size_t h, const double* p, size_t count) {
    std::vector<double>& to = levels_[h];
    const uint64_t bit = uint64_t{1} << h;
    if (to.empty()) {
        to.assign(p, p + count);
        unsorted_ &= ~bit;
    } else if ((unsorted_ & bit) != 0) {
        to.insert(to.end(), p, p + count);
    } else {
        merged_.resize(to.size() + count);
        std::merge(to.begin(), to.end(), p, p + count, merged_.begin());
        to.swap(merged_);
    }
}

// When held_ reaches the sum of the capacities, some level has reached its own, so each call
// compacts at least one level and lowers held_. That is what ends the callers' loops.
void QuantileSketch::compress() {
    for (size_t h = 0; h < levels_.size() && held_ >= capacity_total_; ++h)
        if (levels_[h].size() >= capacity(h)) compact(h);
}

// The count is split into its binary digits: 13 times x puts one item at each of levels 0, 2 and 3
// (1 + 4 + 8). Zero times adds nothing.
void QuantileSketch::add(double x, uint64_t times) {
    for (size_t h = 0; times != 0; ++h, times >>= 1) {
        if ((times & 1) == 0) continue;
        while (h >= levels_.size()) grow();
        levels_[h].push_back(x);
        unsorted_ |= uint64_t{1} << h;
        ++held_;
        n_ += uint64_t{1} << h;
    }
    while (held_ >= capacity_total_) compress();
}

void QuantileSketch::add_sorted(const double* sorted, size_t count) {
    if (count == 0) return;
    merge_into(0, sorted, count);
    n_ += count;
    held_ += count;
    while (held_ >= capacity_total_) compress();
}

void QuantileSketch::merge(const QuantileSketch& other) {
    while (levels_.size() < other.levels_.size()) grow();
    for (size_t h = 0; h < other.levels_.size(); ++h) {
        const std::vector<double>& src = other.levels_[h];
        if (src.empty()) continue;
        if (((other.unsorted_ >> h) & 1) != 0) {
            levels_[h].insert(levels_[h].end(), src.begin(), src.end());
            unsorted_ |= uint64_t{1} << h;
        } else {
            merge_into(h, src.data(), src.size());
        }
        held_ += src.size();
    }
    n_ += other.n_;
    while (held_ >= capacity_total_) compress();
}

std::vector<std::pair<double, double>> QuantileSketch::quantiles(const double* qs, size_t count) const {
    std::vector<std::pair<double, double>> out;
    if (n_ == 0) return out;
    std::vector<std::pair<double, uint64_t>> items;
    items.reserve(held_);
    for (size_t h = 0; h < levels_.size(); ++h)
        for (double x : levels_[h]) items.emplace_back(x, uint64_t{1} << h);
    std::sort(items.begin(), items.end());
    for (size_t k = 0; k < count; ++k) {
        // The item covering rank round((n - 1) q), ranks counted from 0.
        const double virt = static_cast<double>(n_ - 1) * qs[k];
        // With items 1 and 3 of weight 2 and 5 of weight 1, q = 0.5 gives rank 2; the running
        // weight goes 2, 4 and first passes it at 3.
        const uint64_t rank = static_cast<uint64_t>(std::llround(virt));
        uint64_t seen = 0;
        double v = items.back().first;
        for (const auto& [x, w] : items) {
            seen += w;
            if (seen > rank) {
                v = x;
                break;
            }
        }
        out.emplace_back(qs[k], v);
    }
    return out;
}

bool QuantileSketch::restore(std::vector<std::vector<double>> levels, uint64_t n, uint64_t generator) {
    if (levels.empty() || levels.size() > 64) return false;
    // Summed in 128 bits, so the claimed sizes cannot wrap round to n. A refusal comes before any
    // member changes.
    unsigned __int128 weight = 0;
    uint64_t held = 0;
    for (size_t h = 0; h < levels.size(); ++h) {
        weight += static_cast<unsigned __int128>(levels[h].size()) << h;
        held += levels[h].size();
    }
    if (weight != n) return false;
    levels_.clear();
    while (levels_.size() < levels.size()) grow();
    levels_ = std::move(levels);
    unsorted_ = ~uint64_t{0};  // the bytes promise no order
    n_ = n;
    held_ = held;
    rng_ = generator;
    while (held_ >= capacity_total_) compress();
    return true;
}

}  // namespace vorna
