#pragma once
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <numeric>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/byte_words.h"

// Open-addressing sets for the exact distinct tracking. They sit on the
// per-cell path, so a lookup of a value already present touches one or two
// cache lines and never allocates; memory is taken only when a new value is
// inserted (and the table or the text arena has to grow).
//
// Power-of-two capacity, linear probing, growth past 50% load. At 80% the
// probe sequences grew long enough that the per-cell lookups of a small set
// lost to std::unordered_set (bench/bench_distinct_sets.cpp); at 50% they are
// two to three times faster. From 2^17 slots on the table fills to 80%, so
// the largest set a column needs (limit + 1 = 100001 entries) stays in 2^17
// slots (1.25 MiB of keys with their counts, or 3 MiB of text slots plus
// the text bytes) instead of doubling once more for its last third; every column
// of every worker may hold one at the same time.

namespace vorna {

// MurmurHash3's 64-bit finaliser.
inline constexpr uint64_t fmix64(uint64_t h) noexcept {
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ULL;
    h ^= h >> 33;
    return h;
}

namespace flat_detail {
// Equality of two n-byte ranges. Cells are short: up to 16 bytes take two
// overlapping loads per side and no call; nothing outside the ranges is read.
inline bool bytes_equal(const char* a, const char* b, size_t n) noexcept {
    if (n >= 8) {
        if (n > 16) return std::memcmp(a, b, n) == 0;
        return ((load8(a) ^ load8(b)) | (load8(a + n - 8) ^ load8(b + n - 8))) == 0;
    }
    if (n >= 4) return ((load4(a) ^ load4(b)) | (load4(a + n - 4) ^ load4(b + n - 4))) == 0;
    for (size_t i = 0; i < n; ++i)
        if (a[i] != b[i]) return false;
    return true;
}
// 64x64 -> 128-bit multiply folded to 64 bits.
inline uint64_t mum(uint64_t a, uint64_t b) noexcept {
    const __uint128_t r = static_cast<__uint128_t>(a) * b;
    return static_cast<uint64_t>(r) ^ static_cast<uint64_t>(r >> 64);
}
}  // namespace flat_detail

// Hash of a byte range for the text sets (not the sketch's hash, which is
// fixed; this one only has to spread well and be quick). Short texts, the
// usual cell, take two overlapping loads and two multiplies, with no loop and
// no variable-length copy.
inline uint64_t text_set_hash(const char* p, size_t n) noexcept {
    using namespace flat_detail;
    constexpr uint64_t k0 = 0xa0761d6478bd642fULL, k1 = 0xe7037ed1a0b428dbULL, k2 = 0x8ebc6af09c88c6e3ULL;
    uint64_t seed = k0 ^ static_cast<uint64_t>(n);
    uint64_t a, b;
    if (n <= 16) {
        if (n >= 8) {
            a = load8(p);
            b = load8(p + n - 8);
        } else if (n >= 4) {
            a = load4(p);
            b = load4(p + n - 4);
        } else if (n > 0) {
            const auto* u = reinterpret_cast<const unsigned char*>(p);
            a = (uint64_t{u[0]} << 16) | (uint64_t{u[n >> 1]} << 8) | u[n - 1];
            b = 0;
        } else {
            a = b = 0;
        }
    } else {
        const char* q = p;
        size_t left = n;
        while (left > 16) {
            seed = mum(load8(q) ^ k1, load8(q + 8) ^ seed);
            q += 16;
            left -= 16;
        }
        a = load8(p + n - 16);
        b = load8(p + n - 8);
    }
    return mum(k2 ^ static_cast<uint64_t>(n), mum(a ^ k1, b ^ seed));
}

namespace flat_detail {
// Visits every index of a power-of-two table once, in a scattered order of
// runs of 8 (an odd stride is a permutation of the runs modulo a power of
// two; a run is one cache line of 8-byte slots). Sets are read this way
// because a merge inserts what it reads into another table with the same
// hash: walked in slot order, the keys would arrive sorted by home slot and
// pile up into ever longer linear-probe runs, which made merging two sets of
// ~90 000 texts take longer than reading the file. Short runs in scattered
// places build no such pile, and keep the walk cache-friendly.
//
// No hardware prefetcher follows the jumps, and a large table is out of
// every cache when it is read (a column's set at the end of a file): each
// run would wait for its line. `ahead` is handed the first index of the run
// kAhead runs further on, to start loading it.
template <class F, class A>
void for_each_index_scattered(size_t slots, F&& f, A&& ahead) {
    constexpr size_t kRun = 8;
    constexpr size_t kAhead = 8;
    if (slots <= kRun) {
        for (size_t i = 0; i < slots; ++i) f(i);
        return;
    }
    // Table sizes are multiples of 8; a stride prime to the number of runs
    // is a permutation of them.
    const size_t runs = slots / kRun;
    size_t stride = (size_t{0x9E3779B97F4A7C15ULL} | 1) % runs;
    while (std::gcd(stride, runs) != 1) ++stride;
    size_t run = 0;
    size_t next = 0;  // run kAhead steps on from `run`
    for (size_t k = 0; k < kAhead && k < runs; ++k) {
        ahead(next * kRun);
        next += stride;
        if (next >= runs) next -= runs;
    }
    for (size_t k = 0; k < runs; ++k) {
        if (k + kAhead < runs) {
            ahead(next * kRun);
            next += stride;
            if (next >= runs) next -= runs;
        }
        const size_t base = run * kRun;
        for (size_t j = 0; j < kRun; ++j) f(base + j);
        run += stride;
        if (run >= runs) run -= runs;
    }
}
template <class F>
void for_each_index_scattered(size_t slots, F&& f) {
    for_each_index_scattered(slots, f, [](size_t) {});
}

// Tables stay at most half full, where a probe is short, until 2^17 slots;
// then four fifths full keeps the largest set a column needs in 2^17 slots.
// Filling from 2^14 slots and growing by half past it took a wide file's
// sets from 418 to 285 MB but made the file 13% slower.
inline bool has_room(size_t used_after, size_t slots) noexcept {
    return slots >= (size_t{1} << 17) ? used_after * 5 <= slots * 4 : used_after * 2 <= slots;
}

// The table size a decoded set takes: the writer's (`hint`, so that its
// keys, listed in that table's slot order, land in slot order again and
// the inserts walk memory forward) when it is one a table holding `used`
// keys can have (a power of two with room, at most twice the fewest slots:
// a merge sizes for both sides, at most twice the union); else the fewest.
// A damaged hint thus costs speed, never memory beyond the keys' own bound.
inline size_t slots_from_hint(size_t used, size_t hint) noexcept;

// The size a table grows to from `slots`.
inline size_t next_size(size_t slots) noexcept { return slots == 0 ? 16 : slots * 2; }

// A table-size policy: whether `slots` hold `used` keys, the size grown
// to, and which sizes a table can have.
template <class HasRoom, class Next>
inline size_t fewest_slots(size_t used, size_t slots, HasRoom has_room_for, Next next) noexcept {
    if (slots == 0) slots = 16;
    while (!has_room_for(used, slots)) slots = next(slots);
    return slots;
}

template <class HasRoom, class IsSize>
inline size_t hinted_slots(size_t used, size_t hint, size_t fewest, HasRoom has_room_for,
                           IsSize is_size) noexcept {
    return is_size(hint) && hint >= fewest && hint <= 2 * fewest && has_room_for(used, hint)
               ? hint
               : fewest;
}

// The fewest slots (at least `slots`, doubling) that hold `used` keys.
inline size_t slots_for(size_t used, size_t slots) noexcept {
    return fewest_slots(used, slots, has_room, next_size);
}

inline size_t slots_from_hint(size_t used, size_t hint) noexcept {
    return hinted_slots(used, hint, slots_for(used, 0), has_room,
                        [](size_t n) { return n >= 16 && (n & (n - 1)) == 0; });
}

// Tables of 64-bit keys (FlatU64Set) are denser once large. Their probes
// start from the hash's high bits scaled to the table (no mask), so any
// size serves; from 2^16 slots they fill to four fifths and grow by a half
// and then by a sixth, 2^16, 3 * 2^15, 7 * 2^14, which last fills to seven
// eighths: it holds the largest set a column needs (limit + 1 = 100 001
// keys) in 1.15 MB, where 2^17 slots took 1.31 MB. A column of 30 000 to
// 60 000 distinct numbers thus takes 0.66 or 0.98 MB where doubling at half
// load took 1.31 MB. Large sets take their keys in sorted batches (see
// ExactNumberState), which walk the table forward whatever its load, so the
// longer probes cost little there.
inline constexpr size_t kDenseKeyTableFrom = size_t{1} << 16;
inline constexpr size_t kLastKeyTableStep = size_t{7} << 14;

inline bool key_table_has_room(size_t used_after, size_t slots) noexcept {
    if (slots >= kLastKeyTableStep) return used_after * 8 <= slots * 7;
    return slots >= kDenseKeyTableFrom ? used_after * 5 <= slots * 4 : used_after * 2 <= slots;
}

inline size_t key_table_next_size(size_t slots) noexcept {
    if (slots == 0) return 16;
    if (slots == kDenseKeyTableFrom) return size_t{3} << 15;
    if (slots == (size_t{3} << 15)) return kLastKeyTableStep;
    if (slots == kLastKeyTableStep) return size_t{1} << 17;
    return slots * 2;
}

// One of the sizes key_table_next_size steps through.
inline bool is_key_table_size(size_t slots) noexcept {
    if (slots == (size_t{3} << 15) || slots == kLastKeyTableStep) return true;
    return slots >= 16 && (slots & (slots - 1)) == 0;
}

// The fewest slots (at least `slots`) that hold `used` keys.
inline size_t key_slots_for(size_t used, size_t slots) noexcept {
    return fewest_slots(used, slots, key_table_has_room, key_table_next_size);
}

// As slots_from_hint, for a table of keys.
inline size_t key_slots_from_hint(size_t used, size_t hint) noexcept {
    return hinted_slots(used, hint, key_slots_for(used, 0), key_table_has_room, is_key_table_size);
}
}  // namespace flat_detail

// Set of 64-bit keys, each with the number of times it was added. Slot key
// 0 marks an empty slot; the key 0 itself is kept in a count beside the
// table. Counts live in a parallel array of 16-bit words (a count that wraps
// carries into a map by key, once per 65536 repeats): two bytes more per
// slot instead of eight keeps the large sets of wide tables at 1.25 times
// their size without counts, and the probe itself reads only the keys.
class FlatU64Set {
public:
    // True when `key` was not present; either way its count grows by `times`.
    bool insert(uint64_t key, uint64_t times = 1) { return insert_hashed(key, fmix64(key), times); }

    // `h` must be fmix64(key).
    bool insert_hashed(uint64_t key, uint64_t h, uint64_t times = 1) {
        if (key == 0) {
            const bool fresh = zero_count_ == 0;
            zero_count_ += times;
            return fresh;
        }
        if (!slots_.empty()) {
            size_t i = home(h);
            for (;;) {
                const uint64_t s = slots_[i];
                if (s == key) {
                    add_count(i, key, times);
                    return false;
                }
                if (s == 0) break;
                if (++i == slots_.size()) i = 0;
            }
            if (flat_detail::key_table_has_room(used_ + 1, slots_.size())) {
                slots_[i] = key;
                add_count(i, key, times);
                ++used_;
                return true;
            }
        }
        grow();
        add_count(place(key, 0), key, times);
        ++used_;
        return true;
    }

    size_t size() const noexcept { return used_ + (zero_count_ != 0 ? 1 : 0); }
    bool empty() const noexcept { return size() == 0; }
    // Slots in the table (0 before the first insertion of a non-zero key).
    size_t capacity() const noexcept { return slots_.size(); }

    // Starts loading the slot (and its count) where a probe for hash `h`
    // begins.
    void prefetch(uint64_t h) const noexcept {
        if (!slots_.empty()) {
            const size_t i = home(h);
            __builtin_prefetch(slots_.data() + i);
            __builtin_prefetch(counts_.data() + i);
        }
    }

    // Grows the table once to hold `n` keys, so that n insertions (a decoded
    // or merged set) do not rehash it step by step.
    void reserve(size_t n) {
        const size_t cap = flat_detail::key_slots_for(n, slots_.size());
        if (cap > slots_.size()) rehash(cap);
    }

    // Grows the table to `slots` (a size of key_table_next_size's steps)
    // unless it has as many.
    void reserve_slots(size_t slots) {
        if (slots > slots_.size()) rehash(slots);
    }

    // Empties the set and gives its memory back.
    void release() noexcept {
        std::vector<uint64_t>().swap(slots_);
        std::vector<uint16_t>().swap(counts_);
        std::unordered_map<uint64_t, uint64_t>().swap(high_);
        used_ = 0;
        zero_count_ = 0;
    }

    // Every key, in a scattered order (see for_each_index_scattered).
    template <class F>
    void for_each(F&& f) const {
        for_each_counted([&](uint64_t key, uint64_t) { f(key); });
    }
    // Every key with its count, in the same order.
    template <class F>
    void for_each_counted(F&& f) const {
        if (zero_count_ != 0) f(uint64_t{0}, zero_count_);
        flat_detail::for_each_index_scattered(
            slots_.size(), [&](size_t i) {
                if (slots_[i] != 0) f(slots_[i], count_at(i));
            },
            [&](size_t i) {
                __builtin_prefetch(slots_.data() + i);
                __builtin_prefetch(counts_.data() + i);
            });
    }

    // Every key with its count, in slot order: for a merge into a table at
    // least this large, whose probes then move forward as this walk does
    // (into a smaller one they would pile up; see for_each_index_scattered).
    template <class F>
    void for_each_in_slot_order(F&& f) const {
        if (zero_count_ != 0) f(uint64_t{0}, zero_count_);
        for (size_t i = 0; i < slots_.size(); ++i)
            if (slots_[i] != 0) f(slots_[i], count_at(i));
    }

    bool has_zero() const noexcept { return zero_count_ != 0; }

    // Adds the non-zero keys of `other` with their counts, walking its
    // table in slot order (this table must be at least as large, so its
    // probes move forward with the walk), until the set holds more than
    // `max_size` keys; returns the slot after the one that took it past
    // (other's table size when all were added). The caller has reserved
    // room for the union. A plain loop over the arrays: merging two
    // partials spends most of its time here.
    size_t absorb_in_slot_order(const FlatU64Set& other, size_t max_size) {
        const size_t n = other.slots_.size();
        const uint64_t* keys = other.slots_.data();
        const uint16_t* low = other.counts_.data();
        const bool exact_low = other.high_.empty();
        // Tables of one size filled with much the same keys (parts of one
        // table, or a partial and its decoded copy) often hold a key in the
        // same slot: then its count is added there with no hash or probe.
        const bool same_size = slots_.size() == n;
        const bool plain = same_size && exact_low;
        for (size_t i = 0; i < n; ++i) {
            const uint64_t key = keys[i];
            // Two empty slots match too, adding a count of 0: the test is the
            // same for every slot, so a quarter of them empty in no pattern
            // costs no mispredicted branch.
            if (plain && slots_[i] == key) {
                const uint32_t sum = uint32_t{counts_[i]} + low[i];
                counts_[i] = static_cast<uint16_t>(sum);
                if (__builtin_expect((sum >> 16) != 0, 0)) high_[key] += 1;
                continue;
            }
            if (key == 0) continue;
            if (same_size && slots_[i] == key) {
                add_count(i, key, exact_low ? low[i] : other.count_at(i));
                continue;
            }
            if (insert_hashed(key, fmix64(key), exact_low ? low[i] : other.count_at(i)) &&
                size() > max_size)
                return i + 1;
        }
        return n;
    }
    // Every slot, empty ones (key 0) included, with its count (0 when
    // empty), in slot order from the slot after an empty one round to that
    // slot: no run of keys is then cut in two by the walk's end, and a table
    // of this size takes the non-zero keys back in this order with no probe
    // (fill_in_slot_order). The zero key is not in the table (has_zero).
    // Empty slots are handed over too, so a caller can copy the keys out
    // without a branch per slot.
    template <class F>
    void for_each_slot_from_gap(F&& f) const {
        const size_t n = slots_.size();
        if (n == 0) return;
        const size_t gap = first_gap();
        const uint64_t* keys = slots_.data();
        const uint16_t* low = counts_.data();
        if (high_.empty()) {
            for (size_t i = gap + 1; i < n; ++i) f(keys[i], uint64_t{low[i]});
            for (size_t i = 0; i <= gap; ++i) f(keys[i], uint64_t{low[i]});
        } else {
            for (size_t i = gap + 1; i < n; ++i) f(keys[i], keys[i] != 0 ? count_at(i) : 0);
            for (size_t i = 0; i <= gap; ++i) f(keys[i], keys[i] != 0 ? count_at(i) : 0);
        }
    }

    // The same walk, handed over as its (at most two) runs of consecutive
    // slots, `run(keys, low_counts, count)`, when every count is below 65536
    // (the low counts are then the counts); otherwise slot by slot, to
    // `slot`, as for_each_slot_from_gap. A writer copies a run with a plain
    // loop over arrays, its state in registers.
    template <class Run, class Slot>
    void for_each_run_from_gap(Run&& run, Slot&& slot) const {
        if (!high_.empty()) {
            for_each_slot_from_gap(slot);
            return;
        }
        const size_t n = slots_.size();
        if (n == 0) return;
        const size_t gap = first_gap();
        run(slots_.data() + gap + 1, counts_.data() + gap + 1, n - gap - 1);
        run(slots_.data(), counts_.data(), gap + 1);
    }

    // Fills this set, empty and sized (reserve_slots) to one of the key
    // table's sizes, from n keys listed as for_each_slot_from_gap walks a
    // table of this size (the key 0 anywhere among them): `key(i)` is the
    // i-th key, `count()` the next count, both called in order. Each key
    // goes straight to the slot it had: its home, or the slot after the key
    // before it when that one sits at or past its home. No probe, and no
    // branch but for keys far from home.
    //
    // The keys come from outside, so the walk is checked as it goes: a key
    // placed past its home must find no empty slot between (the table's
    // probes would stop there and miss it), and none of the keys from its
    // home to its slot may equal it (a key listed twice has the same home,
    // so its first copy lies there). False, with the set left empty, when
    // the listing is not such a walk: the caller inserts the keys one by one
    // instead, which refuses a repeated key as any insert does.
    template <class Key, class Count>
    bool fill_in_slot_order(size_t n, Key&& key, Count&& count) {
        const size_t size = slots_.size();
        if (used_ != 0 || zero_count_ != 0 || size == 0) return false;
        // Positions wrap at the table's end; the sizes are not all powers of
        // two, and every sum wrapped here is below twice the size.
        const auto wrap = [size](size_t x) { return x - (size & (size_t{0} - static_cast<size_t>(x >= size))); };
        uint64_t* const keys = slots_.data();
        uint16_t* const low = counts_.data();
        // Positions are counted from `origin`, the slot before the first
        // key's home: an empty slot in the writer's table, where the walk
        // began.
        size_t origin = 0;
        for (size_t i = 0; i < n; ++i) {
            if (const uint64_t k = key(i); k != 0) {
                origin = wrap(home(fmix64(k)) + size - 1);
                break;
            }
        }
        // The place of the p-th key is the larger of its home and the
        // place after the key before, so place - p is a running maximum of
        // home - p: one compare and move from key to key, which is all the
        // loop waits on.
        std::ptrdiff_t lead = 0;    // place - p of the key before
        size_t run_start = 0;  // where the run of keys ending at the place before began
        // The keys at the four places before, the ones a displaced key is
        // compared with (kept here: loads of what was just stored would wait
        // on the stores).
        uint64_t back1 = 0, back2 = 0, back3 = 0, back4 = 0;
        bool bad = false;
        size_t placed = 0;
        size_t i = 0;
        for (; i < n; ++i) {
            const uint64_t k = key(i);
            const uint64_t c = count();
            if (__builtin_expect(k == 0, 0)) {
                if (zero_count_ != 0) break;
                zero_count_ = c;
                continue;
            }
            const size_t v = wrap(home(fmix64(k)) + size - origin);
            const std::ptrdiff_t w = static_cast<std::ptrdiff_t>(v) - static_cast<std::ptrdiff_t>(placed);
            // No branches: whether a key sits at its home is a coin toss in
            // a table three quarters full.
            const bool displaced = w < lead;
            // A mask for the run's start and a max for the lead: no branch.
            const size_t ahead = size_t{0} - static_cast<size_t>(w > lead);
            run_start = (v & ahead) | (run_start & ~ahead);
            lead = std::max(w, lead);
            const size_t at = static_cast<size_t>(lead) + placed;
            const size_t behind = at - v;  // 0 at home
            bad |= displaced & (v < run_start);
            bad |= ((behind >= 1) & (back1 == k)) | ((behind >= 2) & (back2 == k)) |
                   ((behind >= 3) & (back3 == k)) | ((behind >= 4) & (back4 == k));
            if (__builtin_expect(behind > 4, 0)) {
                for (size_t j = 5; j <= behind; ++j) bad |= keys[wrap(origin + at - j)] == k;
            }
            // at <= size: the key before sat below it (or the loop ended).
            const size_t slot = wrap(origin + at);
            keys[slot] = k;
            low[slot] = static_cast<uint16_t>(c);
            if (__builtin_expect((c >> 16) != 0, 0)) high_[k] += c >> 16;
            back4 = back3;
            back3 = back2;
            back2 = back1;
            back1 = k;
            ++placed;
            // A walk past the table's end wraps onto its own keys.
            if (__builtin_expect(bad | (at >= size), 0)) break;
        }
        used_ = placed;
        // As full as the table may be (the zero key is not in it).
        if (i == n && flat_detail::key_table_has_room(used_, size)) return true;
        std::fill(slots_.begin(), slots_.end(), 0);
        std::fill(counts_.begin(), counts_.end(), 0);
        high_.clear();
        used_ = 0;
        zero_count_ = 0;
        return false;
    }

    // The key in slot i and its count (0 for an empty slot).
    uint64_t key_at(size_t i) const noexcept { return slots_[i]; }
    uint64_t count_in_slot(size_t i) const { return count_at(i); }
    uint64_t zero_count() const noexcept { return zero_count_; }

private:
    // The first empty slot of a non-empty table (a table never fills up):
    // where the slot walks start and end.
    size_t first_gap() const noexcept {
        size_t gap = 0;
        while (slots_[gap] != 0) ++gap;
        return gap;
    }

    // The hash's high bits scaled to the table's size.
    size_t home(uint64_t h) const noexcept {
        return static_cast<size_t>((static_cast<unsigned __int128>(h) * slots_.size()) >> 64);
    }

    void add_count(size_t i, uint64_t key, uint64_t times) {
        const uint64_t sum = counts_[i] + times;
        counts_[i] = static_cast<uint16_t>(sum);
        if (__builtin_expect((sum >> 16) != 0, 0)) high_[key] += sum >> 16;
    }
    uint64_t count_at(size_t i) const {
        uint64_t c = counts_[i];
        if (!high_.empty()) {
            const auto it = high_.find(slots_[i]);
            if (it != high_.end()) c += it->second << 16;
        }
        return c;
    }

    // Puts `key` with the low count word `low` into the table; its slot.
    size_t place(uint64_t key, uint16_t low) noexcept {
        size_t i = home(fmix64(key));
        while (slots_[i] != 0) {
            if (++i == slots_.size()) i = 0;
        }
        slots_[i] = key;
        counts_[i] = low;
        return i;
    }

    void grow() { rehash(flat_detail::key_table_next_size(slots_.size())); }

    void rehash(size_t cap) {
        std::vector<uint64_t> old(cap, 0);
        std::vector<uint16_t> old_counts(cap, 0);
        old.swap(slots_);
        old_counts.swap(counts_);
        for (size_t i = 0; i < old.size(); ++i)
            if (old[i] != 0) place(old[i], old_counts[i]);
    }

    std::vector<uint64_t> slots_;
    std::vector<uint16_t> counts_;                 // count mod 65536, by slot
    std::unordered_map<uint64_t, uint64_t> high_;  // key -> count / 65536
    size_t used_ = 0;          // keys in slots_ (the zero key not included)
    uint64_t zero_count_ = 0;  // times the key 0 was added
};

// Set of byte strings, each with the number of times it was added. The
// bytes live once in an arena; a slot keeps the arena offset, the length,
// 24 bits of the hash (which rule out almost every unequal text before any
// byte is compared) and the count.
class FlatTextSet {
public:
    bool insert(const char* data, size_t len, uint64_t times = 1) {
        return insert_hashed(text_set_hash(data, len), data, len, times);
    }

    // `h` must be text_set_hash(data, len): growth recomputes it from the
    // stored bytes. True when the text was not present; either way its count
    // grows by `times`.
    bool insert_hashed(uint64_t h, const char* data, size_t len, uint64_t times = 1) {
        const uint64_t tag = h >> 40;
        if (!slots_.empty()) {
            size_t i = h & mask_;
            for (;;) {
                Slot& s = slots_[i];
                if (s.offset == kEmpty) break;
                if (s.tag == tag && s.len == len &&
                    flat_detail::bytes_equal(arena_.data() + s.offset, data, len)) {
                    s.count += times;
                    return false;
                }
                i = (i + 1) & mask_;
            }
            if (flat_detail::has_room(used_ + 1, slots_.size())) {
                slots_[i] = make_slot(h, append(data, len), len, times);
                ++used_;
                return true;
            }
        }
        grow();
        const uint64_t offset = append(data, len);
        place(make_slot(h, offset, len, times), h);
        ++used_;
        return true;
    }

    size_t size() const noexcept { return used_; }
    bool empty() const noexcept { return used_ == 0; }

    void prefetch(uint64_t h) const noexcept {
        if (!slots_.empty()) __builtin_prefetch(slots_.data() + (h & mask_));
    }

    // Room for `n` texts of `bytes` more bytes in all, taken at once.
    void reserve(size_t n, size_t bytes) {
        const size_t cap = flat_detail::slots_for(n, slots_.size());
        if (cap > slots_.size()) rehash(cap);
        arena_.reserve(arena_.size() + bytes);
    }

    // Grows the table to `slots` (a power of two) unless it has as many,
    // with room for `bytes` more text bytes.
    void reserve_slots(size_t slots, size_t bytes) {
        if (slots > slots_.size()) rehash(slots);
        arena_.reserve(arena_.size() + bytes);
    }

    void release() noexcept {
        std::vector<Slot>().swap(slots_);
        std::vector<char>().swap(arena_);
        mask_ = 0;
        used_ = 0;
    }

    // Every text, in a scattered order (see for_each_index_scattered).
    template <class F>
    void for_each(F&& f) const {
        for_each_counted([&](std::string_view t, uint64_t) { f(t); });
    }
    // Every text with its count, in the same order.
    template <class F>
    void for_each_counted(F&& f) const {
        flat_detail::for_each_index_scattered(
            slots_.size(), [&](size_t i) {
                const Slot& s = slots_[i];
                if (s.offset != kEmpty) f(std::string_view(arena_.data() + s.offset, s.len), s.count);
            },
            [&](size_t i) {
                __builtin_prefetch(slots_.data() + i);
                __builtin_prefetch(slots_.data() + i + 7);
            });
    }

    size_t capacity() const noexcept { return slots_.size(); }
    // The bytes of all the texts together (each is stored once).
    size_t text_bytes() const noexcept { return arena_.size(); }

    // Every text with its count, in slot order (as
    // FlatU64Set::for_each_in_slot_order).
    template <class F>
    void for_each_in_slot_order(F&& f) const {
        for (const Slot& s : slots_)
            if (s.offset != kEmpty) f(std::string_view(arena_.data() + s.offset, s.len), s.count);
    }

private:
    static constexpr uint64_t kEmpty = ~uint64_t{0};
    struct Slot {
        uint64_t offset;
        uint64_t len : 40;  // texts are far below 2^40 bytes (records stop at 64 MiB)
        uint64_t tag : 24;
        uint64_t count;
    };

    static Slot make_slot(uint64_t h, uint64_t offset, size_t len, uint64_t times) noexcept {
        Slot s;
        s.offset = offset;
        s.len = len;
        s.tag = h >> 40;
        s.count = times;
        return s;
    }

    uint64_t append(const char* data, size_t len) {
        const uint64_t offset = arena_.size();
        arena_.insert(arena_.end(), data, data + len);
        return offset;
    }

    void place(const Slot& s, uint64_t h) noexcept {
        size_t i = h & mask_;
        while (slots_[i].offset != kEmpty) i = (i + 1) & mask_;
        slots_[i] = s;
    }

    void grow() { rehash(slots_.empty() ? 16 : slots_.size() * 2); }

    void rehash(size_t cap) {
        std::vector<Slot> old(cap, Slot{kEmpty, 0, 0, 0});
        old.swap(slots_);
        mask_ = cap - 1;
        // The full hash is not stored: recompute it from the arena bytes.
        for (const Slot& s : old)
            if (s.offset != kEmpty) place(s, text_set_hash(arena_.data() + s.offset, s.len));
    }

    std::vector<Slot> slots_;
    std::vector<char> arena_;
    size_t mask_ = 0;
    size_t used_ = 0;
};

}  // namespace vorna
