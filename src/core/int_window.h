#pragma once
// Exact set of the int64 values inside one window of consecutive integers,
// a count per value. An integer column of ids or codes with a modest spread
// (say user ids up to 100 000) would otherwise probe a hash table of two
// megabytes per worker at every cell, missing the cache; its counts sit at
// the value's position, so a repeat costs one increment at a known address.
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace vorna {

class IntWindow {
public:
    // Widest spread that opens a window: its counts (twice the spread,
    // rounded up to a power of two, 4 bytes each) stay at 4 MiB at most.
    static constexpr uint64_t kMaxSpread = uint64_t{1} << 19;

    bool open() const noexcept { return positions_ != 0; }
    // Opens an empty window around [lo, hi], lo <= hi, hi - lo < kMaxSpread,
    // with room on both sides.
    void open_around(int64_t lo, int64_t hi);
    // Empties and closes the window, freeing its counts.
    void release() noexcept;

    // Positions are taken modulo 2^64, so a window may run past either end
    // of the int64 range and back in at the other without a special case.
    bool covers(int64_t v) const noexcept { return offset(v) < positions_; }
    // v must be covered. True when v was not in the set.
    bool insert(int64_t v) noexcept {
        uint32_t& c = counts_[offset(v)];
        const bool fresh = c == 0 && (high_.empty() || !has_high(offset(v)));
        count_ += fresh;
        if (__builtin_expect(++c == 0, 0)) carry(v);
        return fresh;
    }
    // v must be covered. Adds `times` to v's count.
    void insert(int64_t v, uint64_t times) {
        uint32_t& c = counts_[offset(v)];
        if (c == 0 && times != 0 && (high_.empty() || !has_high(offset(v)))) ++count_;
        const uint64_t sum = uint64_t{c} + times;
        c = static_cast<uint32_t>(sum);
        if (sum >> 32) add_high(v, sum >> 32);
    }
    size_t size() const noexcept { return count_; }

    // Every value with its count, in increasing window position.
    template <class F>
    void for_each_counted(F&& f) const {
        for (uint64_t i = 0; i < positions_; ++i) {
            if (counts_[i] == 0 && !has_high(i)) continue;
            f(static_cast<int64_t>(base_ + i), counts_[i] + (high_count(i) << 32));
        }
    }
    template <class F>
    void for_each(F&& f) const {
        for_each_counted([&](int64_t v, uint64_t) { f(v); });
    }

private:
    uint64_t offset(int64_t v) const noexcept { return static_cast<uint64_t>(v) - base_; }
    // A 32-bit count wrapped: its high part lives in `high_` (a count of 2^32
    // repeats within one worker's part is rare enough for a linear list).
    void carry(int64_t v) { add_high(v, 1); }
    void add_high(int64_t v, uint64_t h);
    bool has_high(uint64_t i) const noexcept { return high_count(i) != 0; }
    uint64_t high_count(uint64_t i) const noexcept {
        for (const auto& e : high_)
            if (e.first == i) return e.second;
        return 0;
    }

    std::vector<uint32_t> counts_;
    std::vector<std::pair<uint64_t, uint64_t>> high_;  // (position, count >> 32)
    uint64_t base_ = 0;       // the first value's position
    uint64_t positions_ = 0;  // 0 while closed
    size_t count_ = 0;
};

}  // namespace vorna
