#pragma once
// Exact set of the int64 values inside one window of consecutive integers,
// a bit per value. An integer column of ids or codes with a modest spread
// (say user ids up to 100 000) would otherwise probe a hash table of a
// megabyte per worker at every cell, missing the cache; its bits take a
// few tens of kilobytes and a repeat costs one bit test.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vorna {

class IntWindow {
public:
    // Widest spread that opens a window: its bits (twice the spread, rounded
    // up to a power of two) stay at 128 KiB at most.
    static constexpr uint64_t kMaxSpread = uint64_t{1} << 19;

    bool open() const noexcept { return bits_ != 0; }
    // Opens an empty window around [lo, hi], lo <= hi, hi - lo < kMaxSpread,
    // with room on both sides.
    void open_around(int64_t lo, int64_t hi);
    // Empties and closes the window, freeing its bits.
    void release() noexcept;

    // Positions are taken modulo 2^64, so a window may run past either end
    // of the int64 range and back in at the other without a special case.
    bool covers(int64_t v) const noexcept { return offset(v) < bits_; }
    // v must be covered. True when v was not in the set.
    bool insert(int64_t v) noexcept {
        const uint64_t i = offset(v);
        uint64_t& word = words_[i >> 6];
        const uint64_t bit = uint64_t{1} << (i & 63);
        if ((word & bit) != 0) return false;
        word |= bit;
        ++count_;
        return true;
    }
    size_t size() const noexcept { return count_; }
    // The bits: bit j of word k is the value first_value() + 64 k + j.
    uint64_t first_value() const noexcept { return base_; }
    const std::vector<uint64_t>& words() const noexcept { return words_; }

    // Every value, in increasing window position.
    template <class F>
    void for_each(F&& f) const {
        for (size_t k = 0; k < words_.size(); ++k) {
            for (uint64_t w = words_[k]; w != 0; w &= w - 1) {
                const uint64_t i = k * 64 + static_cast<uint64_t>(__builtin_ctzll(w));
                f(static_cast<int64_t>(base_ + i));
            }
        }
    }

private:
    uint64_t offset(int64_t v) const noexcept { return static_cast<uint64_t>(v) - base_; }

    std::vector<uint64_t> words_;
    uint64_t base_ = 0;  // the first value's bits
    uint64_t bits_ = 0;  // 0 while closed
    size_t count_ = 0;
};

}  // namespace vorna
