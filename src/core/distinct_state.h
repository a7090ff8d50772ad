#pragma once
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "core/decimal_form.h"
#include "core/distinct_sketch.h"
#include "core/flat_set.h"
#include "core/int_window.h"
#include "core/past_limit.h"

// Exact distinct-value tracking kept inside each ColumnAccumulator. Three
// groups (texts, numbers, integers), each exact until it passes
// kExactDistinctLimit values, after which it is emptied, freed and flagged
// for good. Every value carries the number of times it was recorded, so the
// frequent values and the quantiles of a column that stays exact come from
// the sets at the end, with no per-value work beyond the lookup the set
// does anyway. A group that overflows seeds its summaries (past_limit.h)
// from the set's values and counts and feeds them every later value. The sets are open-addressing (see flat_set.h) because they sit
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
    static constexpr size_t kListIndexSize = 2 * kSmallTextListSize;

    struct ListEntry {
        uint64_t hash;
        uint64_t off;  // into list_bytes_
        uint64_t len;
        uint64_t count;
    };

public:
    // True unless the text was recorded before. A text recorded before has
    // already reached the column's sketch, where a repeat changes nothing,
    // so the caller can skip hashing it for the sketch. Once the group has
    // overflowed it knows nothing and answers true.
    bool record(const char* data, size_t len) {
        if (overflowed_) {
            add_to_tail(data, len);
            return true;
        }
        const uint64_t h = text_set_hash(data, len);
        if (set_.empty() && list_count_ < kSmallTextListSize) {
            size_t slot;
            if (ListEntry* e = list_find(h, data, len, slot)) {
                ++e->count;
                return false;
            }
            list_append(slot, h, data, len, 1);
            return true;
        }
        return record_in_set(h, data, len);
    }
    // Records the text `times` times at once (a merge or a decoded set).
    void record_counted(const char* data, size_t len, uint64_t times);

    // Moves the small list into the set (before reading or merging).
    void flush_small_list();
    void merge(const ExactTextState& other);
    // Room for n texts of `bytes` bytes in all, taken at once (a decoded
    // set). n is capped at the limit; a group that fits the small list, or
    // has overflowed, takes nothing.
    void reserve(size_t n, size_t bytes);

    bool overflowed() const noexcept { return overflowed_; }
    // Empties the group into its summary and flags it, as passing the limit
    // does (a decoded partial profile restores the flag this way).
    void mark_overflowed() { overflow(); }
    // The summary of an overflowed group (null while exact).
    const TextTail* tail() const noexcept { return tail_.get(); }
    TextTail* tail() noexcept { return tail_.get(); }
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
    // Every distinct text with the number of times it was recorded.
    template <class F>
    void for_each_counted(F&& f) const {
        for (size_t i = 0; i < list_count_; ++i) f(list_text(i), list_[i].count);
        set_.for_each_counted(f);
    }

    // The texts with their counts in the order of the set's table (the
    // small list first; the group holds one or the other), and the table's
    // size: a set decoded into a table of that size from that order is
    // built walking forward, with no cache miss per text.
    template <class F>
    void for_each_in_table_order(F&& f) const {
        for (size_t i = 0; i < list_count_; ++i) f(list_text(i), list_[i].count);
        set_.for_each_in_slot_order(f);
    }
    size_t table_slots() const noexcept { return set_.capacity(); }
    // The bytes of all the texts together.
    size_t text_bytes() const noexcept { return list_bytes_.size() + set_.text_bytes(); }
    // Room for n texts of `bytes` bytes, in a table of `slots_hint` slots
    // when a table for n texts can have that size (see slots_from_hint).
    void reserve_table(size_t n, size_t bytes, size_t slots_hint);

private:
    // Entries are found through a 128-slot probe table of list positions,
    // keyed by the text's hash: a linear scan of up to 64 entries costs a
    // mispredicted exit and, since category texts often share their length
    // and first bytes, several byte comparisons per cell. The hashes go on
    // to the set when the list is flushed.
    // The entry of the text, or null with `slot` set to the free probe slot.
    ListEntry* list_find(uint64_t h, const char* data, size_t len, size_t& slot) noexcept {
        size_t i = h & (kListIndexSize - 1);
        if (list_index_.empty()) {
            slot = i;
            return nullptr;
        }
        while (list_index_[i] != 0) {
            ListEntry& e = list_[list_index_[i] - 1];
            if (e.hash == h && e.len == len &&
                flat_detail::bytes_equal(list_bytes_.data() + e.off, data, len))
                return &e;
            i = (i + 1) & (kListIndexSize - 1);
        }
        slot = i;
        return nullptr;
    }
    void list_append(size_t slot, uint64_t h, const char* data, size_t len, uint64_t times);
    void list_clear() noexcept;
    std::string_view list_text(size_t i) const noexcept {
        return std::string_view(list_bytes_.data() + list_[i].off, list_[i].len);
    }
    bool record_in_set(uint64_t h, const char* data, size_t len, uint64_t times = 1);
    // Out of line, so the per-cell record above stays small enough to be
    // inlined into the scanner's loop.
    __attribute__((noinline)) void add_to_tail(const char* data, size_t len);
    void overflow();
    // Allocated with the first text and grown with the list, so a column
    // that holds no text (or a few) takes no room (or little) for it.
    std::vector<char> list_bytes_;
    std::vector<uint8_t> list_index_;  // list position + 1; 0 = empty; kListIndexSize once used
    std::vector<ListEntry> list_;
    size_t list_count_ = 0;
    FlatTextSet set_;
    bool overflowed_ = false;
    DeepPtr<TextTail> tail_;
};

// Keys on their way into a large FlatU64Set. A set of 50000-100000 values
// (1 MiB of slots per column and worker) misses the cache on nearly every
// probe; holding each key back for kLag further keys of the same column,
// with its slot prefetched when it arrives, lets those misses overlap instead
// of stalling one cell at a time. Keys leave in arrival order.
class PendingKeys {
public:
    static constexpr uint32_t kLag = 16;

    bool empty() const noexcept { return count_ == 0; }

    // Appends (key, h). With the ring full, the oldest entry is handed back
    // through `old_key`/`old_h` (and true returned) to be inserted now.
    bool push(uint64_t key, uint64_t h, uint64_t& old_key, uint64_t& old_h) noexcept {
        if (count_ < kLag) {
            key_[count_] = key;
            hash_[count_] = h;
            ++count_;
            return false;
        }
        old_key = key_[head_];
        old_h = hash_[head_];
        key_[head_] = key;
        hash_[head_] = h;
        head_ = (head_ + 1) & (kLag - 1);
        return true;
    }

    // Empties the ring first, then hands every entry to `f`, oldest first, so
    // `f` may clear the ring (an overflow) without disturbing the walk.
    template <class F>
    void drain(F&& f) {
        const uint32_t n = count_;
        const uint32_t h0 = head_;
        count_ = 0;
        head_ = 0;
        for (uint32_t i = 0; i < n; ++i) {
            const uint32_t k = (h0 + i) & (kLag - 1);
            f(key_[k], hash_[k]);
        }
    }
    void clear() noexcept {
        count_ = 0;
        head_ = 0;
    }

private:
    static_assert((kLag & (kLag - 1)) == 0);
    std::array<uint64_t, kLag> key_;
    std::array<uint64_t, kLag> hash_;
    uint32_t count_ = 0;
    uint32_t head_ = 0;
};

// Below this many slots a set sits in the first-level cache and takes its
// keys at once; from here on they go through PendingKeys.
inline constexpr size_t kDeferFromSlots = 8192;

// A set past the cache moves to a window (int_window.h) only when its
// values are at most this many steps apart on average: the window then
// takes about twice the table's ten bytes a slot, and less as the values
// fill it, where a few thousand values spread far apart would pay a
// megabyte for a table of kilobytes.
inline constexpr uint64_t kWindowSteps = 32;

// Set key of a number: its bit pattern, both zeros as 0. fmix64 of the key is
// also the sketch's hash of the number (sketch_hash_number), so one hash
// serves both.
inline uint64_t number_key(double x) noexcept {
    uint64_t key = 0;
    if (x != 0) std::memcpy(&key, &x, 8);
    return key;
}

// Doubles under floating equality: 0.0 and -0.0 are one value (the first one
// recorded is kept), NaN never arrives.
//
// Insertions may be deferred (PendingKeys). Whether the group overflows
// depends only on the union of its values, so a late insertion changes
// nothing but timing; every reader settles the pending keys first, which is
// why the pending state is mutable behind const readers.
class ExactNumberState {
public:
    bool record(double x) { return record_hashed(x, fmix64(number_key(x))); }
    // `h` must be fmix64(number_key(x)). False only when x is known to
    // have been recorded before: it has then reached the column's sketch
    // already, where a repeat changes nothing. A deferred key, or a group
    // that has overflowed, answers true.
    //
    // While the sketch is owed (owe_sketch), every value that enters the set
    // answers false: the set's keys reach the sketch later, all at once.
    //
    // `decimal`, when known, is x as the decimal its text wrote: a window
    // takes its integer from it.
    bool record_hashed(double x, uint64_t h, DecimalForm decimal = {}) {
        if (overflowed_) {
            add_to_tail(x);
            return true;
        }
        const bool fresh_for_sketch = !sketch_owed_;
        if (window_.open()) return record_in_window(x, h, decimal);
        if (x == 0) {
            // Zero lives in a flag beside the table: no miss to hide, and the
            // first zero's sign is kept.
            if (!set_.insert(0)) return false;
            if (std::signbit(x)) negative_zero_ = true;
            check_limit();
            return fresh_for_sketch;
        }
        const uint64_t key = number_key(x);
        if (batch_.empty() && set_.capacity() < kDeferFromSlots) {
            if (!set_.insert_hashed(key, h)) return false;
            check_limit();
            return fresh_for_sketch;
        }
        if (batch_.capacity() == 0) batch_.reserve(kNumberBatch);
        batch_.push_back(key);
        if (batch_.size() == kNumberBatch) {
            settle_pending();
            if (!window_tried_ && set_.capacity() != checked_slots_) try_window();
        }
        return fresh_for_sketch;
    }

    // From now on the caller's distinct sketch is left alone for values that
    // enter the set; pay_sketch hands it their hashes later. A sketch only
    // keeps a maximum per register, so the order and repeats of the hashes
    // change nothing, and each set key is hashed and sent once instead of
    // every cell raising a register in a 16 KiB block per column (a cache
    // miss per cell on a wide file). Should the set overflow first, its keys
    // are folded into registers of its own, paid later as one hash per
    // raised register (100 001 keys kept aside took 0.8 MB per column, held
    // to the end of the chunk), and later values go to the sketch at once
    // again (record_hashed answers true for them).
    void owe_sketch() noexcept { sketch_owed_ = true; }
    // Hands `add` the sketch hash of every value the sketch was owed, and
    // ends the debt.
    template <class F>
    void pay_sketch(F&& add) {
        settle();
        if (sketch_owed_) {
            set_.for_each_in_slot_order([&](uint64_t key, uint64_t) { add(fmix64(key)); });
            window_.for_each_counted([&](int64_t k, uint64_t) { add(fmix64(number_key(unscaled(k)))); });
        }
        for (size_t r = 0; r < owed_ranks_.size(); ++r)
            if (owed_ranks_[r] != 0) add(hash_of_rank(r, owed_ranks_[r]));
        std::vector<uint8_t>().swap(owed_ranks_);
        sketch_owed_ = false;
    }
    // Records x; false once the group is known to have overflowed (with
    // deferred keys that may be a few values later: callers only use it to
    // stop early).
    bool insert_checked(double x) {
        record(x);
        return !overflowed_;
    }

    // Records x `times` times at once (a merge, a move or a decoded set).
    void record_counted(double x, uint64_t times);

    void merge(const ExactNumberState& other);
    // Folds in a summary of numbers that overflowed elsewhere (an integer
    // group), overflowing this group first.
    void absorb_tail(const NumberTail& other);
    // Room for n numbers (capped at the limit), taken at once.
    void reserve(size_t n);
    // As reserve, in a table of `slots_hint` slots when a table for n
    // numbers can have that size (see slots_from_hint).
    void reserve_table(size_t n, size_t slots_hint);
    // Records x with no deferral: for numbers listed in the order of a table
    // of this one's size (for_each_in_table_order), whose inserts walk the
    // table forward and find its slots in the cache.
    void record_in_order(double x, uint64_t times = 1) {
        settle();
        if (overflowed_) return;
        if (window_.open()) {
            record_counted(x, times);
            return;
        }
        if (x == 0) {
            if (set_.insert(0, times) && std::signbit(x)) negative_zero_ = true;
        } else {
            set_.insert(number_key(x), times);
        }
        check_limit();
    }
    // Records n numbers listed in table walk order (for_each_table_run) for
    // a table of this one's size (reserve_table first): `bits(i)` is the
    // binary64 pattern of the i-th, a finite number; `count()` the next
    // count. Each goes straight to its slot. False, with nothing recorded,
    // when the set is not empty or the listing is not such a walk (see
    // FlatU64Set::fill_in_slot_order): the caller records them one by one.
    template <class Bits, class Count>
    bool fill_in_table_order(size_t n, Bits&& bits, Count&& count) {
        settle();
        if (overflowed_ || window_.open() || !set_.empty() || n > kExactDistinctLimit) return false;
        bool negative_zero = false;
        const bool ok = set_.fill_in_slot_order(
            n,
            [&](size_t i) {
                const uint64_t b = bits(i);
                // Both zeros are the key 0; the sign of the one listed is kept.
                if (__builtin_expect((b << 1) == 0, 0)) {
                    negative_zero = b != 0;
                    return uint64_t{0};
                }
                return b;
            },
            count);
        if (ok) negative_zero_ = negative_zero;
        return ok;
    }
    void mark_overflowed();
    void reset() noexcept;
    // The summaries of an overflowed group, with every value handed over
    // (null while exact).
    const NumberTail* tail() const {
        settle();
        return flushed_tail();
    }
    NumberTail* tail() {
        settle();
        return flushed_tail();
    }

    bool overflowed() const {
        settle();
        return overflowed_;
    }
    size_t size() const {
        settle();
        return set_.size() + window_.size();
    }

    template <class F>
    void for_each(F&& f) const {
        for_each_counted([&](double x, uint64_t) { f(x); });
    }
    // Every number with the number of times it was recorded.
    template <class F>
    void for_each_counted(F&& f) const {
        settle();
        set_.for_each_counted([&](uint64_t key, uint64_t count) {
            double x;
            if (key == 0) {
                x = negative_zero_ ? -0.0 : 0.0;
            } else {
                std::memcpy(&x, &key, 8);
            }
            f(x, count);
        });
        window_.for_each_counted([&](int64_t k, uint64_t count) { f(unscaled(k), count); });
    }

    // Every number with its count in the order of the set's table, and the
    // table's size (in increasing order from a window).
    template <class F>
    void for_each_in_table_order(F&& f) const {
        settle();
        set_.for_each_in_slot_order([&](uint64_t key, uint64_t c) { f(value_of(key), c); });
        window_.for_each_counted([&](int64_t k, uint64_t c) { f(unscaled(k), c); });
    }
    // The zero (when recorded: its binary64 pattern and count) and then
    // every slot of the table as FlatU64Set::for_each_slot_from_gap walks
    // it, empty ones as (0, 0), in runs where it can
    // (FlatU64Set::for_each_run_from_gap: `run(keys, counts, n)`, else
    // `slot(key, count)`); a non-zero key is the number's binary64 pattern.
    // The order fill_in_table_order takes.
    template <class Zero, class Run, class Slot>
    void for_each_table_run(Zero&& zero, Run&& run, Slot&& slot) const {
        settle();
        if (set_.has_zero()) zero(std::bit_cast<uint64_t>(value_of(0)), set_.zero_count());
        set_.for_each_run_from_gap(run, slot);
    }
    size_t table_slots() const {
        settle();
        return set_.capacity();
    }

    // The window holding the numbers as integers of `decimal_digits()`
    // decimals (the number k / 10^digits), or null when they are in the
    // table (for_each_table_run walks them then), or there are none.
    const IntWindow* window() const {
        settle();
        return window_.open() ? &window_ : nullptr;
    }
    int decimal_digits() const noexcept { return digits_; }
    // Opens an empty window of numbers of `digits` decimals around the
    // scaled [lo, hi], for a decoded window's values. False, and nothing
    // done, when values are held already or the window cannot be one.
    bool open_window(int digits, int64_t lo, int64_t hi);
    // Adds the scaled values of a bit list to the window open_window just
    // opened (IntWindow::insert_words); `negative_zero` is the sign of a
    // zero among them.
    template <class Word, class Count>
    void record_words_in_window(uint64_t base, size_t n_words, bool negative_zero, Word&& word,
                                Count&& count) {
        window_.insert_words(base, n_words, word, count);
        negative_zero_ = negative_zero && window_.contains(0);
    }
    // Whether a zero recorded here was -0.0.
    bool negative_zero() const noexcept { return negative_zero_; }
    // The most decimals a window of numbers takes.
    static constexpr int kMaxWindowDigits = 9;
    // 10^digits for digits up to kMaxWindowDigits: a window of `digits`
    // decimals holds the number k / decimal_scale(digits) as k.
    static constexpr int64_t kDecimalPowers[] = {1,      10,      100,      1000,      10000,
                                                 100000, 1000000, 10000000, 100000000, 1000000000};
    static_assert(std::size(kDecimalPowers) == kMaxWindowDigits + 1);
    static double decimal_scale(int digits) noexcept {
        return static_cast<double>(kDecimalPowers[digits]);  // exact
    }

    // Inserts the deferred keys.
    void settle() const {
        if (!batch_.empty()) settle_pending();
    }

private:
    NumberTail* flushed_tail() const {
        if (tail_) tail_->flush();
        return tail_.get();
    }
    double value_of(uint64_t key) const noexcept {
        if (key == 0) return negative_zero_ ? -0.0 : 0.0;
        double x;
        std::memcpy(&x, &key, 8);
        return x;
    }
    void check_limit() const {
        if (set_.size() + window_.size() > kExactDistinctLimit) mark_overflowed_now();
    }
    // k with x == k / 10^digits_, exactly (the division correctly rounded
    // is x): false when x has more decimals or is too large for one.
    bool scaled(double x, int64_t& k) const noexcept { return scale_to(x, scale_, k); }
    static bool scale_to(double x, double scale, int64_t& k) noexcept {
        const double y = x * scale;
        if (!(std::fabs(y) < static_cast<double>(kMaxScaled))) return false;
        // Rounded half away from zero by truncation: no call to the
        // library's rounding on the baseline instruction set. A y that is
        // not near an integer fails the check below whichever way it went.
        k = static_cast<int64_t>(y + (y < 0 ? -0.5 : 0.5));
        return static_cast<double>(k) / scale == x;
    }
    // The k scaled gives, from the decimal x's text wrote (a multiply, no
    // division): false when it has more decimals than the window or k
    // comes near kMaxScaled, where scaled decides. Within half of
    // kMaxScaled the two agree: x * 10^digits_ is then within a quarter
    // of k.
    bool scaled_from(DecimalForm d, int64_t& k) const noexcept {
        if (static_cast<unsigned>(d.decimals) > static_cast<unsigned>(digits_)) return false;
        return !__builtin_mul_overflow(d.scaled, kDecimalPowers[digits_ - d.decimals], &k) &&
               k < kMaxScaled / 2 && k > -kMaxScaled / 2;
    }
    double unscaled(int64_t k) const noexcept {
        if (k == 0) return negative_zero_ ? -0.0 : 0.0;
        return static_cast<double>(k) / scale_;
    }
    // Out of line, so the per-cell record stays small enough to be inlined
    // into the scanner's loop.
    __attribute__((noinline)) bool record_in_window(double x, uint64_t h, DecimalForm decimal) {
        // Deferred as the table's keys are, and for the same reason: a
        // window of a few hundred kilobytes per column is far from the
        // cache on a wide file. Zero, which must keep its sign, and
        // numbers the window cannot hold take the slow way.
        int64_t k = 0;
        if (__builtin_expect(!(scaled_from(decimal, k) || scaled(x, k)) || k == 0 || !window_.covers(k), 0))
            return record_off_window(x, h);
        if (batch_.capacity() == 0) batch_.reserve(kNumberBatch);
        batch_.push_back(static_cast<uint64_t>(k));
        if (batch_.size() == kNumberBatch) settle_pending();
        return !sketch_owed_;
    }
    // A number the open window cannot hold: the window widens around it
    // when it can, else its numbers move to the table for good. Then x is
    // recorded as record_hashed would.
    __attribute__((noinline)) bool record_off_window(double x, uint64_t h);
    void make_room(double x);
    void merge_window(const ExactNumberState& other);
    // Scaled numbers stay below this in magnitude: two of them one step
    // apart are then two doubles at any number of decimals.
    static constexpr int64_t kMaxScaled = int64_t{1} << 51;
    // When the table taking batches has grown: numbers of a few decimals
    // packed closely enough move to a window (see the source).
    __attribute__((noinline)) void try_window();
    void insert_now(uint64_t key, uint64_t h) const {
        if (overflowed_) {
            double x;
            std::memcpy(&x, &key, 8);
            add_to_tail(x);
            return;
        }
        set_.insert_hashed(key, h);
        check_limit();
    }
    // Out of line, so the per-cell record stays small enough to be inlined
    // into the scanner's loop.
    __attribute__((noinline)) void add_to_tail(double x) const;
    void settle_pending() const;
    void settle_window() const;
    // A deferred key as its number.
    double batch_value(uint64_t key) const noexcept {
        return window_.open() ? unscaled(static_cast<int64_t>(key)) : std::bit_cast<double>(key);
    }
    // Moves the set and the deferred keys into a new summary, then frees
    // the set.
    void mark_overflowed_now() const;

    // A large set takes its keys in batches of this many, in the order of
    // their home slots (see settle_pending).
    static constexpr size_t kNumberBatch = 4096;

    mutable FlatU64Set set_;  // keys: bit patterns, both zeros as 0
    // Instead of the table, while open: the numbers times 10^digits_.
    mutable IntWindow window_;
    int digits_ = 0;
    double scale_ = 1;
    // Never tried again: the window was opened, or cannot be (a number of
    // many decimals, too wide a spread).
    bool window_tried_ = false;
    // The table size try_window last looked at.
    size_t checked_slots_ = 0;
    // Keys not yet inserted, in arrival order: bit patterns, or the scaled
    // numbers while the window is open.
    mutable std::vector<uint64_t> batch_;
    mutable bool negative_zero_ = false;
    mutable bool overflowed_ = false;
    mutable DeepPtr<NumberTail> tail_;
    // See owe_sketch: the set's keys are owed to the sketch, and those of a
    // set that overflowed meanwhile were folded into owed_ranks_, registers
    // laid out as the sketch's.
    mutable bool sketch_owed_ = false;
    mutable std::vector<uint8_t> owed_ranks_;
    void owe_hash(uint64_t h) const noexcept {
        uint8_t& r = owed_ranks_[h >> 50];
        const uint8_t rank = sketch_rank(h);
        if (r < rank) r = rank;
    }
    // A hash that raises register `index` to `rank` and no higher.
    static uint64_t hash_of_rank(size_t index, uint8_t rank) noexcept {
        return (static_cast<uint64_t>(index) << 50) | (rank <= 50 ? uint64_t{1} << (50 - rank) : 0);
    }
};

// Integers of a column that is still pure: int64 values and the uint64
// values from 2^63 up, in two sets that count together against the limit.
// int64 insertions may be deferred as in ExactNumberState.
class ExactIntState {
public:
    // False only when v is known to have been recorded before (as in
    // ExactNumberState::record_hashed).
    bool record_int(int64_t v) { return record_int_hashed(v, fmix64(static_cast<uint64_t>(v))); }
    // `h` must be fmix64 of v's two's-complement bits.
    bool record_int_hashed(int64_t v, uint64_t h) {
        if (overflowed_) {
            add_to_tail(v);
            return true;
        }
        if (window_.open()) {
            if (window_.covers(v)) {
                if (!window_.insert(v)) return false;
                check_limit();
                return true;
            }
            leave_window();
        }
        const uint64_t key = static_cast<uint64_t>(v);
        if (pending_.empty() && signed_.capacity() < kDeferFromSlots) {
            if (!signed_.insert_hashed(key, h)) return false;
            if (v < lo_) lo_ = v;
            if (v > hi_) hi_ = v;
            if (signed_.capacity() != checked_slots_) table_grew();
            check_limit();
            return true;
        }
        signed_.prefetch(h);
        uint64_t old_key, old_h;
        if (pending_.push(key, h, old_key, old_h)) {
            insert_now(old_key, old_h);
            if (__builtin_expect(signed_.capacity() != checked_slots_, 0)) grew_with_keys_pending();
        }
        return true;
    }
    void record_uint(uint64_t v, uint64_t times = 1) {
        settle();
        if (overflowed_) {
            tail_->add(static_cast<double>(v), times);
            return;
        }
        if (unsigned_.insert(v, times)) check_limit();
    }
    // Records v `times` times at once (a merge or a decoded set).
    void record_int_counted(int64_t v, uint64_t times);

    // Opens the window around [lo, hi] for values about to be recorded (a
    // decoded window, whose values arrive in increasing order: the window
    // the first few thousand of them would open is too narrow for the rest,
    // and they would all move to the table). False, and nothing done, when
    // the spread is too wide for a window or values are held already.
    bool open_window(int64_t lo, int64_t hi);
    // Records v `times` times in the window open_window just opened (true),
    // for a decoded window's values: each inside it and distinct, their
    // number within the limit (the caller has checked both).
    void record_int_in_window(int64_t v, uint64_t times) { window_.insert(v, times); }
    // The values of a bit list, all in the window open_window just opened
    // and distinct (IntWindow::insert_words).
    template <class Word, class Count>
    void record_words_in_window(uint64_t base, size_t n_words, Word&& word, Count&& count) {
        window_.insert_words(base, n_words, word, count);
    }
    // Room for n int64 values in a signed table of `slots_hint` slots (see
    // slots_from_hint); nothing when the hint is 0 (the writer kept its
    // values in a window, or none) or a window is open.
    void reserve_signed(size_t n, size_t slots_hint);
    // Records n int64 values listed in table walk order (for_each_signed_run)
    // for a signed table of this one's size (reserve_signed first), as
    // ExactNumberState::fill_in_table_order: `value(i)` the i-th, `count()`
    // the next count. False, with nothing recorded, when a window is open,
    // values are held already, or the listing is not such a walk.
    template <class Value, class Count>
    bool fill_signed_in_table_order(size_t n, Value&& value, Count&& count) {
        settle();
        if (overflowed_ || window_.open() || !signed_.empty() || !unsigned_.empty() ||
            n > kExactDistinctLimit)
            return false;
        int64_t lo = INT64_MAX, hi = INT64_MIN;
        const bool ok = signed_.fill_in_slot_order(
            n,
            [&](size_t i) {
                const int64_t v = value(i);
                lo = v < lo ? v : lo;
                hi = v > hi ? v : hi;
                return static_cast<uint64_t>(v);
            },
            count);
        if (ok && n > 0) {
            // Kept for the window, which the direct path may still try.
            lo_ = std::min(lo_, lo);
            hi_ = std::max(hi_, hi);
        }
        return ok;
    }
    // Records v with no deferral, for int64 values listed in the order of a
    // signed table of this one's size (see ExactNumberState::record_in_order).
    void record_int_in_order(int64_t v, uint64_t times = 1) {
        settle();
        if (overflowed_) return;
        if (window_.open()) {
            record_int_counted(v, times);
            return;
        }
        if (!signed_.insert(static_cast<uint64_t>(v), times)) return;
        // Kept for the window, which the direct path may still try.
        if (v < lo_) lo_ = v;
        if (v > hi_) hi_ = v;
        check_limit();
    }

    // The column stopped being pure: every integer becomes a double in
    // `numbers` (integers that round to the same double become one number).
    // Both integer sets are emptied in all cases.
    void move_into(ExactNumberState& numbers);
    // Merges other's integers into this group when this column is still
    // pure, or into `numbers` as doubles when it is not.
    void merge(const ExactIntState& other, bool this_pure, ExactNumberState& numbers);
    // Empties the group into its summary and flags it, as passing the
    // limit does.
    void mark_overflowed() { mark_overflowed_now(); }
    void reset() noexcept;
    // The summaries of an overflowed group, with every value handed over
    // (null while exact).
    const NumberTail* tail() const {
        settle();
        return flushed_tail();
    }
    NumberTail* tail() {
        settle();
        return flushed_tail();
    }

    bool overflowed() const {
        settle();
        return overflowed_;
    }
    size_t size() const {
        settle();
        return signed_.size() + unsigned_.size() + window_.size();
    }

    template <class F>
    void for_each_int(F&& f) const {
        for_each_int_counted([&](int64_t v, uint64_t) { f(v); });
    }
    template <class F>
    void for_each_uint(F&& f) const {
        for_each_uint_counted([&](uint64_t v, uint64_t) { f(v); });
    }
    // The same walks with the number of times each value was recorded.
    template <class F>
    void for_each_int_counted(F&& f) const {
        settle();
        window_.for_each_counted(f);
        signed_.for_each_counted([&](uint64_t k, uint64_t c) { f(static_cast<int64_t>(k), c); });
    }
    template <class F>
    void for_each_uint_counted(F&& f) const {
        settle();
        unsigned_.for_each_counted(f);
    }
    // The int64 values with their counts in window order, or in the order
    // of the signed table, whose size signed_table_slots gives (0 with a
    // window open).
    template <class F>
    void for_each_int_in_table_order(F&& f) const {
        settle();
        window_.for_each_counted(f);
        signed_.for_each_in_slot_order([&](uint64_t k, uint64_t c) { f(static_cast<int64_t>(k), c); });
    }
    // The int64 values of the signed table, every slot as
    // ExactNumberState::for_each_table_run walks it (the zero first, when
    // recorded); the order fill_signed_in_table_order takes. Nothing with a
    // window open.
    template <class Zero, class Run, class Slot>
    void for_each_signed_run(Zero&& zero, Run&& run, Slot&& slot) const {
        settle();
        if (window_.open()) return;
        if (signed_.has_zero()) zero(uint64_t{0}, signed_.zero_count());
        signed_.for_each_run_from_gap(run, slot);
    }
    size_t signed_table_slots() const {
        settle();
        return window_.open() ? 0 : signed_.capacity();
    }
    // The window holding the int64 values, or null when they are in the
    // table (or there are none).
    const IntWindow* window() const {
        settle();
        return window_.open() ? &window_ : nullptr;
    }

    void settle() const {
        if (!pending_.empty()) settle_pending();
    }

private:
    NumberTail* flushed_tail() const {
        if (tail_) tail_->flush();
        return tail_.get();
    }
    size_t size_unsettled() const noexcept { return signed_.size() + unsigned_.size() + window_.size(); }
    void check_limit() const {
        if (size_unsettled() > kExactDistinctLimit) mark_overflowed_now();
    }
    // The signed table changed size: its values may fit a window (see the
    // source for when one is tried).
    __attribute__((noinline)) void table_grew();
    // As table_grew, for a table that grew from a deferred key: the other
    // keys go in first, since a window is never open with keys pending.
    __attribute__((noinline)) void grew_with_keys_pending();
    // Moves the signed set into a window of at least `fewest_bits` when its
    // values span less than `widest` (and IntWindow::kMaxSpread).
    void try_window(uint64_t widest, uint64_t fewest_bits);
    // A value fell outside the window: its values go back to the signed
    // set, for good.
    void leave_window();
    void insert_now(uint64_t key, uint64_t h) const {
        if (overflowed_) {
            add_to_tail(static_cast<int64_t>(key));
            return;
        }
        if (signed_.insert_hashed(key, h)) check_limit();
    }
    // Out of line, so the per-cell record stays small enough to be inlined
    // into the scanner's loop.
    __attribute__((noinline)) void add_to_tail(int64_t v) const;
    void settle_pending() const;
    // Moves the sets and the deferred keys into a new summary, then frees
    // the sets.
    void mark_overflowed_now() const;
    void release_sets() const noexcept;

    // The int64 values live in exactly one of signed_ and window_ (the
    // window, when open, holds them all; it is never open with keys
    // pending).
    mutable FlatU64Set signed_;
    mutable IntWindow window_;
    mutable FlatU64Set unsigned_;
    mutable PendingKeys pending_;
    mutable bool overflowed_ = false;
    mutable DeepPtr<NumberTail> tail_;
    // Extremes of the signed set while it takes keys at once (exact again
    // at each look at the table past the cache), for the window.
    int64_t lo_ = INT64_MAX;
    int64_t hi_ = INT64_MIN;
    // The table size table_grew last looked at.
    size_t checked_slots_ = 0;
    // A window was opened (or a decoded one), or the values spread too wide
    // for one: no window is tried again.
    bool window_tried_ = false;
};

}  // namespace vorna
