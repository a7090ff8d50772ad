#include "core/heavy_hitters.h"

#include <algorithm>

namespace vorna {

void HeavyHitters::reduce() {
    std::vector<uint64_t> counts(entries_.size());
    for (size_t i = 0; i < entries_.size(); ++i) counts[i] = entries_[i].count;
    const auto kth = counts.begin() + static_cast<std::ptrdiff_t>(kCounters);
    std::nth_element(counts.begin(), kth, counts.end(), std::greater<uint64_t>());
    const uint64_t cut = *kth;
    error_ += cut;
    std::vector<char> arena;
    size_t kept = 0;
    for (const Entry& e : entries_) {
        if (e.count <= cut) continue;
        Entry k = e;
        k.count -= cut;
        if (e.len != 0) {
            k.key = arena.size();
            arena.insert(arena.end(), arena_.begin() + static_cast<std::ptrdiff_t>(e.key),
                         arena_.begin() + static_cast<std::ptrdiff_t>(e.key + e.len));
        }
        entries_[kept++] = k;
    }
    entries_.resize(kept);
    arena_.swap(arena);
    std::fill(index_.begin(), index_.end(), uint16_t{0});
    for (size_t i = 0; i < entries_.size(); ++i) {
        size_t s = entries_[i].hash & kIndexMask;
        while (index_[s] != 0) s = (s + 1) & kIndexMask;
        index_[s] = static_cast<uint16_t>(i + 1);
    }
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
