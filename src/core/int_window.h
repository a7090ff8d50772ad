#pragma once
// Exact set of the int64 values inside one window of consecutive integers,
// a bit and a one-byte count per value. An integer column of ids or codes
// with a modest spread (say user ids up to 100 000) would otherwise probe a
// hash table of two megabytes per worker at every cell, missing the cache;
// its bits and byte counts take a few hundred kilobytes at most, and a
// repeat costs one bit test and one increment at known addresses. A count
// that wraps carries into a map, once per 256 repeats of a value.
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace vorna {

class IntWindow {
public:
    // Widest spread that opens a window: its bits (twice the spread, rounded
    // up to a power of two) stay at 128 KiB at most, its counts at 1 MiB.
    static constexpr uint64_t kMaxSpread = uint64_t{1} << 19;

    bool open() const noexcept { return bits_ != 0; }
    // Opens an empty window around [lo, hi], lo <= hi, hi - lo < kMaxSpread,
    // with room on both sides: at least twice the spread and `fewest` bits
    // (a power of two).
    void open_around(int64_t lo, int64_t hi, uint64_t fewest = kRoomyBits);
    // The fewest bits of a window opened for a table that outgrew the cache:
    // room for the values still to come.
    static constexpr uint64_t kRoomyBits = uint64_t{1} << 16;
    // Empties and closes the window, freeing its memory.
    void release() noexcept;

    // Positions are taken modulo 2^64, so a window may run past either end
    // of the int64 range and back in at the other without a special case.
    bool covers(int64_t v) const noexcept { return offset(v) < bits_; }
    // v must be covered. True when v was not in the set.
    bool insert(int64_t v) {
        const uint64_t i = offset(v);
        if (__builtin_expect(++counts_[i] == 0, 0)) ++high_[i];
        uint64_t& word = words_[i >> 6];
        const uint64_t bit = uint64_t{1} << (i & 63);
        if ((word & bit) != 0) return false;
        word |= bit;
        ++count_;
        return true;
    }
    // v must be covered: its count and bit asked for ahead of insert(v).
    void prefetch(int64_t v) const noexcept {
        const uint64_t i = offset(v);
        __builtin_prefetch(counts_.data() + i, 1);
        __builtin_prefetch(words_.data() + (i >> 6), 1);
    }
    // v must be covered. Adds `times` (at least 1) to v's count.
    void insert(int64_t v, uint64_t times) {
        const uint64_t i = offset(v);
        const uint64_t sum = counts_[i] + times;
        counts_[i] = static_cast<uint8_t>(sum);
        if (sum >> 8) high_[i] += sum >> 8;
        uint64_t& word = words_[i >> 6];
        const uint64_t bit = uint64_t{1} << (i & 63);
        if ((word & bit) == 0) {
            word |= bit;
            ++count_;
        }
    }
    // Adds the values of a bit list to this window, open and empty and
    // covering them all: bit j of `word(k)` is the value base + 64 k + j, for
    // k < n_words, each taking `count()` (at least 1) in increasing order.
    // A word at a time, where insert() would load the word it just stored
    // once per value.
    template <class Word, class Count>
    void insert_words(uint64_t base, size_t n_words, Word&& word, Count&& count) {
        const uint64_t start = base - base_;
        for (size_t k = 0; k < n_words; ++k) {
            uint64_t w = word(k);
            if (w == 0) continue;
            // Positions modulo 2^64, as offset() takes them.
            const uint64_t pos = start + 64 * k;
            if (__builtin_expect(pos >= bits_, 0)) {
                // The first word may begin below the window (by less than
                // a word): its bits there are 0.
                words_[0] |= w >> (0 - pos);
            } else {
                const size_t q = static_cast<size_t>(pos >> 6);
                const unsigned r = static_cast<unsigned>(pos & 63);
                words_[q] |= w << r;
                // Bits that spill into the next word are values it covers.
                if (r != 0 && (w >> (64 - r)) != 0) words_[q + 1] |= w >> (64 - r);
            }
            count_ += static_cast<size_t>(__builtin_popcountll(w));
            for (; w != 0; w &= w - 1) {
                const uint64_t i = pos + static_cast<uint64_t>(__builtin_ctzll(w));
                const uint64_t c = count();
                counts_[i] = static_cast<uint8_t>(c);
                if (__builtin_expect((c >> 8) != 0, 0)) high_[i] += c >> 8;
            }
        }
    }
    size_t size() const noexcept { return count_; }
    bool contains(int64_t v) const noexcept {
        const uint64_t i = offset(v);
        return i < bits_ && ((words_[i >> 6] >> (i & 63)) & 1) != 0;
    }
    // The least and greatest values held; false when there are none.
    bool extremes(int64_t& lo, int64_t& hi) const noexcept;
    // Whether every value of `other` falls inside this window (true for an
    // empty other).
    bool covers_all(const IntWindow& other) const noexcept;
    // How many values of `other` this window lacks; covers_all(other) must
    // hold.
    size_t count_new(const IntWindow& other) const noexcept;
    // Adds every value of `other` with its count; covers_all(other) must
    // hold. Word by word, with no per-value checks.
    void absorb(const IntWindow& other);
    // The bits: bit j of word k is the value first_value() + 64 k + j.
    uint64_t first_value() const noexcept { return base_; }
    const std::vector<uint64_t>& words() const noexcept { return words_; }

    // Every value with its count, in increasing window position.
    template <class F>
    void for_each_counted(F&& f) const {
        for (size_t k = 0; k < words_.size(); ++k) {
            for (uint64_t w = words_[k]; w != 0; w &= w - 1) {
                const uint64_t i = k * 64 + static_cast<uint64_t>(__builtin_ctzll(w));
                uint64_t c = counts_[i];
                if (!high_.empty()) {
                    const auto it = high_.find(i);
                    if (it != high_.end()) c += it->second << 8;
                }
                f(static_cast<int64_t>(base_ + i), c);
            }
        }
    }
    template <class F>
    void for_each(F&& f) const {
        for_each_counted([&](int64_t v, uint64_t) { f(v); });
    }

private:
    uint64_t offset(int64_t v) const noexcept { return static_cast<uint64_t>(v) - base_; }

    std::vector<uint64_t> words_;
    std::vector<uint8_t> counts_;                  // count mod 256
    std::unordered_map<uint64_t, uint64_t> high_;  // position -> count / 256
    uint64_t base_ = 0;  // the first value's bits
    uint64_t bits_ = 0;  // 0 while closed
    size_t count_ = 0;
};

}  // namespace vorna
