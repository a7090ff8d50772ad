/*
 * Handles a set of integers held as a bit and a count per window position, a position being the
 * value minus base_ modulo 2^64. The functions here size and free the window, find the extreme
 * values by scanning for nonzero words, and fold one window into another. covers_all() has to hold
 * before count_new() or absorb() runs, because both index this window's arrays without a bounds
 * check.
 */
#include "core/int_window.h"

#include <algorithm>

namespace vorna {

void IntWindow::open_around(int64_t lo, int64_t hi, uint64_t fewest) {
    const uint64_t spread = static_cast<uint64_t>(hi) - static_cast<uint64_t>(lo) + 1;
    uint64_t bits = std::max<uint64_t>(fewest, 64);
    while (bits < 2 * spread) bits *= 2;
    words_.assign(bits / 64, 0);
    counts_.assign(bits, 0);
    high_.clear();
    bits_ = bits;
    // Splits the spare positions between both sides: lo 1000, hi 1099 and fewest 64 give spread
    // 100, bits 256 and base 922, so the window ends at 1177 with 78 free on each side.
    base_ = static_cast<uint64_t>(lo) - (bits - spread) / 2;
    count_ = 0;
}

void IntWindow::release() noexcept {
    std::vector<uint64_t>().swap(words_);
    std::vector<uint8_t>().swap(counts_);
    std::unordered_map<uint64_t, uint64_t>().swap(high_);
    bits_ = 0;
    base_ = 0;
    count_ = 0;
}

bool IntWindow::extremes(int64_t& lo, int64_t& hi) const noexcept {
    if (count_ == 0) return false;
    // A nonzero count_ guarantees a nonzero word, which is what stops both scans below.
    size_t first = 0, last = words_.size() - 1;
    while (words_[first] == 0) ++first;
    while (words_[last] == 0) --last;
    lo = static_cast<int64_t>(base_ + 64 * first + static_cast<uint64_t>(__builtin_ctzll(words_[first])));
    hi = static_cast<int64_t>(base_ + 64 * last + static_cast<uint64_t>(63 - __builtin_clzll(words_[last])));
    return true;
}

bool IntWindow::covers_all(const IntWindow& other) const noexcept {
    if (!open()) return other.count_ == 0;
    size_t first = other.words_.size(), last = 0;
    for (size_t k = 0; k < other.words_.size(); ++k) {
        if (other.words_[k] == 0) continue;
        if (first == other.words_.size()) first = k;
        last = k;
    }
    if (first == other.words_.size()) return true;
    const auto value_at = [&](size_t k, int bit) {
        return static_cast<int64_t>(other.base_ + 64 * k + static_cast<uint64_t>(bit));
    };
    // The window is one unbroken run, so if it holds the lowest and highest set positions it holds
    // those between.
    return covers(value_at(first, __builtin_ctzll(other.words_[first]))) &&
           covers(value_at(last, 63 - __builtin_clzll(other.words_[last])));
}

size_t IntWindow::count_new(const IntWindow& other) const noexcept {
    size_t n = 0;
    for (size_t k = 0; k < other.words_.size(); ++k) {
        for (uint64_t w = other.words_[k]; w != 0; w &= w - 1) {
            const uint64_t i = offset(static_cast<int64_t>(other.base_ + k * 64 +
                                                           static_cast<uint64_t>(__builtin_ctzll(w))));
            n += (words_[i >> 6] >> (i & 63) & 1) == 0;
        }
    }
    return n;
}

void IntWindow::absorb(const IntWindow& other) {
    for (size_t k = 0; k < other.words_.size(); ++k) {
        for (uint64_t w = other.words_[k]; w != 0; w &= w - 1) {
            const uint64_t j = k * 64 + static_cast<uint64_t>(__builtin_ctzll(w));
            uint64_t c = other.counts_[j];
            // The byte alone may read 0 for a value that is present: a count of 256 is byte 0 plus
            // 1 in the map, giving 0 + (1 << 8).
            if (!other.high_.empty()) {
                const auto it = other.high_.find(j);
                if (it != other.high_.end()) c += it->second << 8;
            }
            insert(static_cast<int64_t>(other.base_ + j), c);
        }
    }
}

}  // namespace vorna
