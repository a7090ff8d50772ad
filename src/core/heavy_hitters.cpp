#include "core/heavy_hitters.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace vorna {

void HeavyHitters::reduce() {
    // The cut is the (kCounters + 1)-th largest count. (Taking the smallest
    // count when at most kCounters lie above it skips the selection but made
    // a stream of distinct instants a third slower in bench_tails.)
    const size_t n = entries_.size();
    std::array<uint64_t, 2 * kCounters> counts;
    for (size_t i = 0; i < n; ++i) counts[i] = entries_[i].count;
    const auto kth = counts.begin() + static_cast<std::ptrdiff_t>(kCounters);
    std::nth_element(counts.begin(), kth, counts.begin() + static_cast<std::ptrdiff_t>(n), std::greater<uint64_t>());
    const uint64_t cut = *kth;
    error_ += cut;
    // Texts lie in the arena in the order of their entries, so the kept
    // ones move down in place.
    size_t kept = 0;
    uint64_t bytes = 0;
    for (const Entry& e : entries_) {
        if (e.count <= cut) continue;
        Entry k = e;
        k.count -= cut;
        if (texts_) {
            if (e.len != 0 && e.key != bytes) std::memmove(arena_.data() + bytes, arena_.data() + e.key, e.len);
            k.key = bytes;
            bytes += e.len;
        }
        entries_[kept++] = k;
    }
    entries_.resize(kept);
    arena_.resize(bytes);
    std::fill(index_.begin(), index_.end(), uint16_t{0});
    for (size_t i = 0; i < entries_.size(); ++i) {
        size_t s = entries_[i].hash & kIndexMask;
        while (index_[s] != 0) s = (s + 1) & kIndexMask;
        index_[s] = static_cast<uint16_t>(i + 1);
    }
}

namespace {

// Moves the `keep` largest counts to the front; returns the sum of the
// others' counts and the largest of them.
template <class T>
std::pair<uint64_t, uint64_t> keep_most_frequent(std::vector<std::pair<T, uint64_t>>& items, size_t keep) {
    if (items.size() <= keep) return {0, 0};
    const auto by_count = [](const auto& a, const auto& b) { return a.second > b.second; };
    std::nth_element(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(keep), items.end(), by_count);
    uint64_t dropped = 0;
    for (size_t i = keep; i < items.size(); ++i) dropped += items[i].second;
    const uint64_t largest = items[keep].second;
    items.resize(keep);
    return {dropped, largest};
}

}  // namespace

void HeavyHitters::seed_numbers(std::vector<std::pair<uint64_t, uint64_t>>& items) {
    const auto [dropped, largest] = keep_most_frequent(items, 2 * kCounters - 1);
    for (const auto& [key, c] : items) add_number(key, fmix64(key), c);
    total_ += dropped;
    error_ += largest;
}

void HeavyHitters::seed_texts(std::vector<std::pair<std::string_view, uint64_t>>& items) {
    const auto [dropped, largest] = keep_most_frequent(items, 2 * kCounters - 1);
    for (const auto& [t, c] : items) add_text(t.data(), t.size(), text_set_hash(t.data(), t.size()), c);
    total_ += dropped;
    error_ += largest;
}

void HeavyHitters::merge(const HeavyHitters& other) {
    const uint64_t total = total_ + other.total_;
    for (const Entry& e : other.entries_) {
        if (texts_) {
            add_text(other.arena_.data() + e.key, e.len, e.hash, e.count);
        } else {
            add_number(e.key, e.hash, e.count);
        }
    }
    // The adds counted other's kept counts into the total, and their
    // reductions added their cuts to the bound.
    total_ = total;
    error_ += other.error_;
}

}  // namespace vorna
