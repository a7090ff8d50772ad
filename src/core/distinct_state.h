#pragma once
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/flat_set.h"

// Exact distinct-value tracking kept inside each ColumnAccumulator. Three
// groups (texts, numbers, integers), each exact until it passes
// kExactDistinctLimit values, after which it is emptied, freed and flagged
// for good. The sets are open-addressing (see flat_set.h) because they sit
// on the per-cell path.
//
// Whether a group overflows depends only on the union of the values it was
// given (never on the order of insertion), so split-and-merge runs agree with
// a single run.

namespace vorna {

inline constexpr size_t kExactDistinctLimit = 100000;
inline constexpr size_t kSmallTextListSize = 64;

// Texts of a str column. Up to 64 distinct texts stay in a small list in
// arrival order, so category columns never build a set; the list moves into
// the set when a further text arrives while it is full.
class ExactTextState {
public:
    void record(const char* data, size_t len) {
        if (overflowed_) return;
        const uint64_t h = text_set_hash(data, len);
        if (set_.empty() && list_count_ < kSmallTextListSize) {
            size_t slot;
            if (!list_find(h, data, len, slot)) list_append(slot, h, data, len);
            return;
        }
        record_in_set(h, data, len);
    }

    // Moves the small list into the set (before reading or merging).
    void flush_small_list();
    void merge(const ExactTextState& other);

    bool overflowed() const noexcept { return overflowed_; }
    size_t size() const noexcept { return list_count_ + set_.size(); }
    size_t small_list_size() const noexcept { return list_count_; }
    // Empties the group and clears its flag.
    void reset() noexcept;

    // Every distinct text, in no particular order.
    template <class F>
    void for_each(F&& f) const {
        for (size_t i = 0; i < list_count_; ++i) f(list_text(i));
        set_.for_each(f);
    }

private:
    // Entries are found through a 128-slot probe table of list positions,
    // keyed by the text's hash: a linear scan of up to 64 entries costs a
    // mispredicted exit and, since category texts often share their length
    // and first bytes, several byte comparisons per cell. The hashes go on
    // to the set when the list is flushed.
    bool list_find(uint64_t h, const char* data, size_t len, size_t& slot) const noexcept {
        size_t i = h & (kListIndexSize - 1);
        while (list_index_[i] != 0) {
            const size_t e = list_index_[i] - 1;
            if (list_hash_[e] == h && list_len_[e] == len &&
                (len == 0 || std::memcmp(list_bytes_.data() + list_off_[e], data, len) == 0))
                return true;
            i = (i + 1) & (kListIndexSize - 1);
        }
        slot = i;
        return false;
    }
    void list_append(size_t slot, uint64_t h, const char* data, size_t len);
    void list_clear() noexcept;
    std::string_view list_text(size_t i) const noexcept {
        return std::string_view(list_bytes_.data() + list_off_[i], list_len_[i]);
    }
    void record_in_set(uint64_t h, const char* data, size_t len);
    // Inserts with the limit check; false once the group has overflowed.
    bool insert_checked(std::string_view t);
    void overflow() noexcept;

    static constexpr size_t kListIndexSize = 2 * kSmallTextListSize;

    std::vector<char> list_bytes_;
    std::array<uint8_t, kListIndexSize> list_index_{};  // list position + 1; 0 = empty
    std::array<uint64_t, kSmallTextListSize> list_hash_{};
    std::array<uint64_t, kSmallTextListSize> list_off_{};
    std::array<uint64_t, kSmallTextListSize> list_len_{};
    size_t list_count_ = 0;
    FlatTextSet set_;
    bool overflowed_ = false;
};

// Doubles under floating equality: 0.0 and -0.0 are one value (the first one
// recorded is kept), NaN never arrives.
class ExactNumberState {
public:
    void record(double x) {
        if (!overflowed_) insert_checked(x);
    }
    // Inserts with the limit check; false once the group has overflowed.
    bool insert_checked(double x) {
        if (overflowed_) return false;
        uint64_t key;
        std::memcpy(&key, &x, 8);
        if (x == 0) {
            if (set_.insert(0) && key != 0) negative_zero_ = true;
        } else {
            set_.insert(key);
        }
        if (set_.size() > kExactDistinctLimit) {
            mark_overflowed();
            return false;
        }
        return true;
    }

    void merge(const ExactNumberState& other);
    void mark_overflowed() noexcept;
    void reset() noexcept;

    bool overflowed() const noexcept { return overflowed_; }
    size_t size() const noexcept { return set_.size(); }

    template <class F>
    void for_each(F&& f) const {
        set_.for_each([&](uint64_t key) {
            double x;
            if (key == 0) {
                x = negative_zero_ ? -0.0 : 0.0;
            } else {
                std::memcpy(&x, &key, 8);
            }
            f(x);
        });
    }

private:
    FlatU64Set set_;  // keys: bit patterns, both zeros as 0
    bool negative_zero_ = false;
    bool overflowed_ = false;
};

// Integers of a column that is still pure: int64 values and the uint64
// values from 2^63 up, in two sets that count together against the limit.
class ExactIntState {
public:
    void record_int(int64_t v) {
        if (overflowed_) return;
        if (signed_.insert(static_cast<uint64_t>(v))) check_limit();
    }
    void record_uint(uint64_t v) {
        if (overflowed_) return;
        if (unsigned_.insert(v)) check_limit();
    }

    // The column stopped being pure: every integer becomes a double in
    // `numbers` (integers that round to the same double become one number).
    // Both integer sets are emptied in all cases.
    void move_into(ExactNumberState& numbers);
    // Merges other's integers into this group when this column is still
    // pure, or into `numbers` as doubles when it is not.
    void merge(const ExactIntState& other, bool this_pure, ExactNumberState& numbers);
    void reset() noexcept;

    bool overflowed() const noexcept { return overflowed_; }
    size_t size() const noexcept { return signed_.size() + unsigned_.size(); }

    template <class F>
    void for_each_int(F&& f) const {
        signed_.for_each([&](uint64_t k) { f(static_cast<int64_t>(k)); });
    }
    template <class F>
    void for_each_uint(F&& f) const {
        unsigned_.for_each(f);
    }

private:
    void check_limit() noexcept {
        if (size() > kExactDistinctLimit) mark_overflowed();
    }
    void mark_overflowed() noexcept;
    void release_sets() noexcept;

    FlatU64Set signed_;
    FlatU64Set unsigned_;
    bool overflowed_ = false;
};

}  // namespace vorna
