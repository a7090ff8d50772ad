#pragma once
// Mergeable most-frequent-values summary for a column whose exact values
// passed the distinct limit (Misra and Gries' frequent items, in the form
// that merges: Agarwal et al., "Mergeable summaries").
//
// Up to 2 kCounters values are counted; when the table fills, the count of
// the (kCounters + 1)-th largest is subtracted from every counter and the
// counters at zero or below are dropped. Each such step takes that much
// from at least kCounters + 1 values, so it happens rarely and the work per
// value stays constant. A kept count is never above the value's true count
// and at most error_bound() below it; a value missing from the table occurred
// at most error_bound() times. error_bound() is the sum of the amounts
// subtracted, which is at most (values - sum of counters) / (kCounters + 1).
//
// Keys are numbers (the number set's key of a double) or texts (bytes kept
// in an arena that is rebuilt at each reduction). State: 512 entries of 32
// bytes, a 1024-slot index and the texts' bytes, about 18 KB per column.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "core/flat_set.h"

namespace vorna {

class HeavyHitters {
public:
    static constexpr size_t kCounters = 256;

    struct Entry {
        uint64_t hash;
        uint64_t key;  // the number's key, or the text's offset in the arena
        uint64_t len;  // the text's length (0 for numbers)
        uint64_t count;
    };

    explicit HeavyHitters(bool texts) : index_(kIndexSize, 0), texts_(texts) {
        entries_.reserve(2 * kCounters);
    }
    bool texts() const noexcept { return texts_; }

    // `h` must be fmix64(key).
    void add_number(uint64_t key, uint64_t h, uint64_t times = 1) {
        total_ += times;
        for (size_t i = h & kIndexMask;; i = (i + 1) & kIndexMask) {
            const uint16_t e = index_[i];
            if (e == 0) {
                append(i, Entry{h, key, 0, times});
                return;
            }
            Entry& x = entries_[e - 1];
            if (x.hash == h && x.key == key) {
                x.count += times;
                return;
            }
        }
    }
    // `h` must be text_set_hash(data, len).
    void add_text(const char* data, size_t len, uint64_t h, uint64_t times = 1) {
        total_ += times;
        for (size_t i = h & kIndexMask;; i = (i + 1) & kIndexMask) {
            const uint16_t e = index_[i];
            if (e == 0) {
                const uint64_t off = arena_.size();
                arena_.insert(arena_.end(), data, data + len);
                append(i, Entry{h, off, len, times});
                return;
            }
            Entry& x = entries_[e - 1];
            if (x.hash == h && x.len == len &&
                flat_detail::bytes_equal(arena_.data() + x.key, data, len)) {
                x.count += times;
                return;
            }
        }
    }
    // Seeds an empty summary from every value of a set with its count (the
    // items are reordered): the 2 kCounters - 1 most frequent are kept
    // exactly; any other value occurred at most as often as the most
    // frequent one left out, which starts the error bound. One selection
    // instead of a reduction every kCounters values.
    void seed_numbers(std::vector<std::pair<uint64_t, uint64_t>>& items);
    void seed_texts(std::vector<std::pair<std::string_view, uint64_t>>& items);

    // Folds `other` (of the same kind of key) in; the error bounds add up.
    void merge(const HeavyHitters& other);

    uint64_t total() const noexcept { return total_; }
    uint64_t error_bound() const noexcept { return error_; }
    const std::vector<Entry>& entries() const noexcept { return entries_; }
    std::string_view text(const Entry& e) const noexcept {
        return std::string_view(arena_.data() + e.key, e.len);
    }

    // For the byte format: rebuilds the totals after entries were added
    // through add_* (which count them into the total).
    void set_totals(uint64_t total, uint64_t error) noexcept {
        total_ = total;
        error_ = error;
    }

private:
    static constexpr size_t kIndexSize = 4 * kCounters;
    static constexpr size_t kIndexMask = kIndexSize - 1;

    void append(size_t slot, const Entry& e) {
        entries_.push_back(e);
        index_[slot] = static_cast<uint16_t>(entries_.size());
        if (entries_.size() == 2 * kCounters) reduce();
    }
    // Subtracts the (kCounters + 1)-th largest count from all and drops the
    // counters it empties.
    void reduce();

    std::vector<Entry> entries_;
    std::vector<uint16_t> index_;  // entry position + 1; 0 = empty
    std::vector<char> arena_;
    uint64_t total_ = 0;
    uint64_t error_ = 0;
    bool texts_;
};

}  // namespace vorna
