#include "core/distinct_state.h"

#include <algorithm>

namespace vorna {

// ---- texts ----

void ExactTextState::list_append(size_t slot, uint64_t h, const char* data, size_t len,
                                 uint64_t times) {
    if (list_index_.empty()) list_index_.assign(kListIndexSize, 0);
    list_index_[slot] = static_cast<uint8_t>(list_count_ + 1);
    list_.push_back({h, list_bytes_.size(), len, times});
    list_bytes_.insert(list_bytes_.end(), data, data + len);
    ++list_count_;
}

bool ExactTextState::record_in_set(uint64_t h, const char* data, size_t len, uint64_t times) {
    // Called with the list full (64 texts) or the set already in use.
    flush_small_list();
    if (!set_.insert_hashed(h, data, len, times)) return false;
    if (set_.size() > kExactDistinctLimit) overflow();
    return true;
}

void ExactTextState::record_counted(const char* data, size_t len, uint64_t times) {
    if (times == 0) return;
    if (overflowed_) {
        tail_->add(data, len, times);
        return;
    }
    const uint64_t h = text_set_hash(data, len);
    if (set_.empty() && list_count_ < kSmallTextListSize) {
        size_t slot;
        if (ListEntry* e = list_find(h, data, len, slot)) {
            e->count += times;
        } else {
            list_append(slot, h, data, len, times);
        }
        return;
    }
    record_in_set(h, data, len, times);
}

void ExactTextState::flush_small_list() {
    if (overflowed_ || list_count_ == 0) return;
    // At most 64 texts: the set cannot pass the limit here.
    for (size_t i = 0; i < list_count_; ++i)
        set_.insert_hashed(list_[i].hash, list_bytes_.data() + list_[i].off, list_[i].len, list_[i].count);
    list_clear();
}

void ExactTextState::list_clear() noexcept {
    list_count_ = 0;
    std::vector<uint8_t>().swap(list_index_);
    std::vector<ListEntry>().swap(list_);
    std::vector<char>().swap(list_bytes_);
}

void ExactTextState::add_to_tail(const char* data, size_t len) { tail_->add(data, len); }

void ExactTextState::overflow() {
    if (!overflowed_) {
        std::vector<std::pair<std::string_view, uint64_t>> items;
        items.reserve(size());
        for_each_counted([&](std::string_view t, uint64_t c) { items.emplace_back(t, c); });
        tail_.emplace().frequent.seed_texts(items);
    }
    overflowed_ = true;
    list_clear();
    set_.release();
}

void ExactTextState::reset() noexcept {
    list_clear();
    set_.release();
    tail_.reset();
    overflowed_ = false;
}

void ExactTextState::reserve(size_t n, size_t bytes) {
    if (overflowed_ || n <= kSmallTextListSize) return;
    set_.reserve(std::min(n, kExactDistinctLimit + 1), bytes);
}

void ExactTextState::reserve_table(size_t n, size_t bytes, size_t slots_hint) {
    if (overflowed_ || n <= kSmallTextListSize) return;
    set_.reserve_slots(flat_detail::slots_from_hint(std::min(n, kExactDistinctLimit + 1), slots_hint),
                       bytes);
}

void ExactTextState::merge(const ExactTextState& other) {
    flush_small_list();
    if (overflowed_ || other.overflowed_) {
        overflow();
        if (other.overflowed_) {
            tail_->merge(*other.tail_);
        } else {
            other.for_each_counted([&](std::string_view t, uint64_t c) { tail_->add(t.data(), t.size(), c); });
        }
        return;
    }
    // Past the limit midway, the texts not yet taken go to the summary the
    // overflow seeded from the set.
    // Sized once for both (at most the limit): no rehash midway, and a table
    // at least as large as other's, which the slot-order walk below wants.
    if (!other.set_.empty())
        set_.reserve(std::min(size() + other.size(), kExactDistinctLimit + 1), 0);
    for (size_t i = 0; i < other.list_count_; ++i) {
        const ListEntry& e = other.list_[i];
        if (overflowed_) {
            tail_->add(other.list_bytes_.data() + e.off, e.len, e.count);
            continue;
        }
        set_.insert_hashed(e.hash, other.list_bytes_.data() + e.off, e.len, e.count);
        if (set_.size() > kExactDistinctLimit) overflow();
    }
    // A batch of texts hashed ahead with their slots prefetched: merging two
    // large sets otherwise waits on one cache miss per text.
    constexpr size_t kBatch = 16;
    std::string_view texts[kBatch];
    uint64_t hashes[kBatch];
    uint64_t counts[kBatch];
    size_t queued = 0;
    const auto drain = [&] {
        for (size_t k = 0; k < queued; ++k) {
            if (overflowed_) {
                tail_->add(texts[k].data(), texts[k].size(), counts[k]);
                continue;
            }
            set_.insert_hashed(hashes[k], texts[k].data(), texts[k].size(), counts[k]);
            if (set_.size() > kExactDistinctLimit) overflow();
        }
        queued = 0;
    };
    const auto take = [&](std::string_view t, uint64_t count) {
        if (overflowed_) {
            tail_->add(t.data(), t.size(), count);
            return;
        }
        hashes[queued] = text_set_hash(t.data(), t.size());
        set_.prefetch(hashes[queued]);
        counts[queued] = count;
        texts[queued++] = t;
        if (queued == kBatch) drain();
    };
    if (set_.capacity() >= other.set_.capacity()) {
        other.set_.for_each_in_slot_order(take);
    } else {
        other.set_.for_each_counted(take);
    }
    drain();
}

// ---- numbers ----

// The batch goes in sorted by home slot (a counting sort on the hash's top
// byte, which orders home slots in a table of any size): the inserts then
// move forward through the table a few lines apart, page after page,
// instead of each landing on a random page of a table far larger than
// the caches, a miss in the translation buffer as well as in the caches.
// The set's content does not depend on the order its keys came in.
void ExactNumberState::settle_pending() const {
    if (window_.open()) {
        settle_window();
        return;
    }
    std::vector<uint64_t> keys;
    keys.swap(batch_);  // empty while its keys go in: an overflow midway finds none pending
    const size_t n = keys.size();
    uint32_t starts[257] = {};
    for (uint64_t key : keys) ++starts[(fmix64(key) >> 56) + 1];
    for (size_t b = 1; b <= 256; ++b) starts[b] += starts[b - 1];
    // Each key's hash is taken once more, as it is placed, and kept beside
    // it for the prefetch and the insert.
    uint64_t sorted[kNumberBatch];
    uint64_t hashes[kNumberBatch];
    for (uint64_t key : keys) {
        const uint64_t h = fmix64(key);
        const uint32_t at = starts[h >> 56]++;
        sorted[at] = key;
        hashes[at] = h;
    }
    // An overflow while the sketch is owed folds the set's keys into
    // owed_ranks_; the keys of the batch after it must follow them there.
    const bool owed = sketch_owed_;
    constexpr size_t kAhead = 8;
    for (size_t i = 0; i < n; ++i) {
        const uint64_t key = sorted[i];
        if (overflowed_) {
            if (owed) owe_hash(hashes[i]);
            double x;
            std::memcpy(&x, &key, 8);
            add_to_tail(x);
            continue;
        }
        if (i + kAhead < n) set_.prefetch(hashes[i + kAhead]);
        set_.insert_hashed(key, hashes[i]);
        check_limit();
    }
    keys.clear();
    batch_.swap(keys);  // its room is kept for the next batch
}

// No sort here: a window is a few hundred kilobytes, not a megabyte of
// pages, and the prefetches alone let the misses overlap.
void ExactNumberState::settle_window() const {
    std::vector<uint64_t> keys;
    keys.swap(batch_);  // empty while its keys go in, as above
    const size_t n = keys.size();
    const bool owed = sketch_owed_;
    constexpr size_t kAhead = 12;
    for (size_t i = 0; i < std::min(n, kAhead); ++i) window_.prefetch(static_cast<int64_t>(keys[i]));
    for (size_t i = 0; i < n; ++i) {
        const int64_t k = static_cast<int64_t>(keys[i]);
        if (overflowed_) {
            // The scale outlives the window: k is never 0 here.
            const double x = static_cast<double>(k) / scale_;
            if (owed) owe_hash(fmix64(number_key(x)));
            add_to_tail(x);
            continue;
        }
        if (i + kAhead < n) window_.prefetch(static_cast<int64_t>(keys[i + kAhead]));
        if (window_.insert(k)) check_limit();
    }
    keys.clear();
    batch_.swap(keys);
}

void ExactNumberState::mark_overflowed_now() const {
    if (!overflowed_) {
        std::vector<std::pair<double, uint64_t>> values;
        values.reserve(set_.size());
        set_.for_each_counted([&](uint64_t key, uint64_t c) {
            double x = negative_zero_ ? -0.0 : 0.0;
            if (key != 0) std::memcpy(&x, &key, 8);
            values.emplace_back(x, c);
        });
        window_.for_each_counted([&](int64_t k, uint64_t c) { values.emplace_back(unscaled(k), c); });
        NumberTail& tail = tail_.emplace();
        tail.seed(values);
        if (sketch_owed_) {
            owed_ranks_.assign(size_t{1} << 14, 0);
            set_.for_each_in_slot_order([&](uint64_t key, uint64_t) { owe_hash(fmix64(key)); });
            window_.for_each_counted([&](int64_t k, uint64_t) { owe_hash(fmix64(number_key(unscaled(k)))); });
            sketch_owed_ = false;
            for (uint64_t key : batch_) owe_hash(fmix64(number_key(batch_value(key))));
        }
        for (uint64_t key : batch_) tail.add(batch_value(key));
    }
    overflowed_ = true;
    negative_zero_ = false;
    std::vector<uint64_t>().swap(batch_);
    set_.release();
    window_.release();
}

void ExactNumberState::add_to_tail(double x) const { tail_->add(x); }

// A table that takes batches has outgrown the cache. Numbers written with a
// few decimals (prices, measures to 0.0001) that lie within
// IntWindow::kMaxSpread steps of their last decimal are held instead as
// those integers in a window: a byte and a bit per step, and a repeat costs
// an increment at a known address instead of a probe. Only once they are
// packed closely enough (kWindowSteps steps a number at most); tried again
// as the table grows.
void ExactNumberState::try_window() {
    checked_slots_ = set_.capacity();
    if (overflowed_ || !batch_.empty()) return;
    // The fewest decimals and the extremes in one pass: another decimal
    // scales the extremes so far by ten, and a spread too wide only grows.
    int digits = 0;
    double scale = 1;
    bool fits = true;
    int64_t lo = INT64_MAX, hi = INT64_MIN;
    set_.for_each([&](uint64_t key) {
        if (!fits) return;
        int64_t k = 0;
        while (key != 0 && !scale_to(std::bit_cast<double>(key), scale, k)) {
            if (++digits > kMaxWindowDigits) {
                fits = false;
                window_tried_ = true;
                return;
            }
            scale *= 10;
            if (lo <= hi) {
                // Scaled values stay below kMaxScaled, or the window is off.
                if (lo <= -kMaxScaled || hi >= kMaxScaled) {
                    fits = false;
                    window_tried_ = true;
                    return;
                }
                lo *= 10;
                hi *= 10;
            }
        }
        lo = std::min(lo, k);
        hi = std::max(hi, k);
        fits = static_cast<uint64_t>(hi - lo) < IntWindow::kMaxSpread;
        if (!fits) window_tried_ = true;  // a spread only grows
    });
    if (!fits || lo > hi || static_cast<uint64_t>(hi - lo) >= kWindowSteps * set_.size()) return;
    window_tried_ = true;
    digits_ = digits;
    scale_ = scale;
    window_.open_around(lo, hi, 0);
    set_.for_each_counted([&](uint64_t key, uint64_t c) {
        int64_t k = 0;
        if (key != 0) scale_to(std::bit_cast<double>(key), scale_, k);
        window_.insert(k, c);
    });
    set_.release();
}

bool ExactNumberState::open_window(int digits, int64_t lo, int64_t hi) {
    settle();
    if (overflowed_ || window_.open() || !set_.empty() || digits < 0 || digits > kMaxWindowDigits ||
        lo > hi || lo <= -kMaxScaled || hi >= kMaxScaled ||
        static_cast<uint64_t>(hi - lo) >= IntWindow::kMaxSpread)
        return false;
    digits_ = digits;
    scale_ = decimal_scale(digits);
    window_tried_ = true;
    window_.open_around(lo, hi, 0);
    return true;
}

void ExactNumberState::make_room(double x) {
    int64_t k, lo, hi;
    if (scaled(x, k)) {
        if (!window_.extremes(lo, hi)) lo = hi = k;
        lo = std::min(lo, k);
        hi = std::max(hi, k);
        if (static_cast<uint64_t>(hi - lo) < IntWindow::kMaxSpread) {
            // Wider, and centred again: room for as many values again on
            // each side, so a column's extremes creeping out cost few moves.
            std::vector<std::pair<int64_t, uint64_t>> values;
            values.reserve(window_.size());
            window_.for_each_counted([&](int64_t v, uint64_t c) { values.emplace_back(v, c); });
            window_.open_around(lo, hi, 0);
            for (const auto& [v, c] : values) window_.insert(v, c);
            return;
        }
    }
    // Another decimal, or too far out: the table, for good.
    window_tried_ = true;
    set_.reserve(window_.size() + 1);
    window_.for_each_counted([&](int64_t v, uint64_t c) { set_.insert(number_key(unscaled(v)), c); });
    window_.release();
}

bool ExactNumberState::record_off_window(double x, uint64_t h) {
    settle();  // may overflow, closing the window
    if (overflowed_ || !window_.open()) return record_hashed(x, h);
    // make_room keeps the window open only for an x it can scale.
    int64_t k = 0;
    if (!scaled(x, k) || !window_.covers(k)) make_room(x);
    if (!window_.open()) return record_hashed(x, h);
    if (!window_.insert(k)) return false;
    if (k == 0 && std::signbit(x)) negative_zero_ = true;
    const bool fresh_for_sketch = !sketch_owed_;
    check_limit();
    return fresh_for_sketch;
}

void ExactNumberState::mark_overflowed() { mark_overflowed_now(); }

void ExactNumberState::absorb_tail(const NumberTail& other) {
    mark_overflowed();
    tail_->merge(other);
}

void ExactNumberState::reset() noexcept {
    overflowed_ = false;
    negative_zero_ = false;
    window_.release();
    digits_ = 0;
    scale_ = 1;
    window_tried_ = false;
    checked_slots_ = 0;
    sketch_owed_ = false;
    std::vector<uint8_t>().swap(owed_ranks_);
    std::vector<uint64_t>().swap(batch_);
    set_.release();
    tail_.reset();
}

void ExactNumberState::reserve(size_t n) {
    settle();
    if (!overflowed_ && !window_.open()) set_.reserve(std::min(n, kExactDistinctLimit + 1));
}

void ExactNumberState::record_counted(double x, uint64_t times) {
    settle();
    if (times == 0) return;
    if (overflowed_) {
        tail_->add(x, times);
        return;
    }
    if (window_.open()) {
        // make_room keeps the window open only for an x it can scale.
        int64_t k = 0;
        if (!scaled(x, k) || !window_.covers(k)) make_room(x);
        if (window_.open()) {
            if (!window_.contains(k) && k == 0 && std::signbit(x)) negative_zero_ = true;
            window_.insert(k, times);
            check_limit();
            return;
        }
    }
    const uint64_t key = number_key(x);
    if (set_.insert(key, times)) {
        if (x == 0 && std::signbit(x)) negative_zero_ = true;
        check_limit();
    }
}

void ExactNumberState::merge_window(const ExactNumberState& other) {
    if (size() == 0 && !window_.open() && other.window_.open()) {
        // Into an empty group (the first of a fold): the window as it is.
        window_ = other.window_;
        digits_ = other.digits_;
        scale_ = other.scale_;
        negative_zero_ = other.negative_zero_;
        window_tried_ = true;
        return;
    }
    if (window_.open() && other.window_.open() && digits_ == other.digits_ &&
        window_.covers_all(other.window_) &&
        window_.size() + window_.count_new(other.window_) <= kExactDistinctLimit) {
        // The other inside this one, the union within the limit: word by word.
        if (!window_.contains(0) && other.window_.contains(0)) negative_zero_ = other.negative_zero_;
        window_.absorb(other.window_);
        return;
    }
    // Past the limit midway, the rest goes to the seeded summary.
    other.for_each_counted([&](double x, uint64_t c) { record_counted(x, c); });
}

void ExactNumberState::reserve_table(size_t n, size_t slots_hint) {
    settle();
    if (!overflowed_ && !window_.open())
        set_.reserve_slots(flat_detail::key_slots_from_hint(std::min(n, kExactDistinctLimit + 1), slots_hint));
}

void ExactNumberState::merge(const ExactNumberState& other) {
    if (overflowed() || other.overflowed()) {
        mark_overflowed_now();
        if (other.overflowed_) {
            tail_->merge(*other.tail_);
        } else {
            other.for_each_counted([&](double x, uint64_t c) { tail_->add(x, c); });
        }
        return;
    }
    if (window_.open() || other.window_.open()) {
        merge_window(other);
        return;
    }
    reserve(set_.size() + other.size());
    if (set_.capacity() >= other.set_.capacity()) {
        // One plain walk in slot order, the order the batches below take
        // too; past the limit midway, the rest goes to the summary.
        const auto to_tail = [&](uint64_t key, uint64_t count) {
            double x = other.negative_zero_ ? -0.0 : 0.0;
            if (key != 0) std::memcpy(&x, &key, 8);
            tail_->add(x, count);
        };
        if (other.set_.has_zero()) {
            if (set_.insert(0, other.set_.zero_count()) && other.negative_zero_) negative_zero_ = true;
            check_limit();
        }
        size_t i = 0;
        if (!overflowed_) {
            i = set_.absorb_in_slot_order(other.set_, kExactDistinctLimit);
            check_limit();
        }
        for (; i < other.set_.capacity(); ++i) {
            const uint64_t key = other.set_.key_at(i);
            if (key != 0) to_tail(key, other.set_.count_in_slot(i));
        }
        return;
    }
    // A batch of keys with their slots prefetched, so the probes of a large
    // merge overlap instead of waiting one miss at a time.
    constexpr size_t kBatch = 16;
    uint64_t keys[kBatch], hashes[kBatch], counts[kBatch];
    size_t queued = 0;
    const auto to_tail = [&](uint64_t key, uint64_t count) {
        double x = other.negative_zero_ ? -0.0 : 0.0;
        if (key != 0) std::memcpy(&x, &key, 8);
        tail_->add(x, count);
    };
    // Past the limit midway, the numbers not yet taken go to the summary
    // the overflow seeded from the set.
    const auto drain = [&] {
        for (size_t k = 0; k < queued; ++k) {
            if (overflowed_) {
                to_tail(keys[k], counts[k]);
                continue;
            }
            if (keys[k] == 0) {
                if (set_.insert(0, counts[k]) && other.negative_zero_) negative_zero_ = true;
            } else {
                set_.insert_hashed(keys[k], hashes[k], counts[k]);
            }
            check_limit();
        }
        queued = 0;
    };
    const auto take = [&](uint64_t key, uint64_t count) {
        if (overflowed_) {
            to_tail(key, count);
            return;
        }
        hashes[queued] = fmix64(key);
        set_.prefetch(hashes[queued]);
        keys[queued] = key;
        counts[queued++] = count;
        if (queued == kBatch) drain();
    };
    if (set_.capacity() >= other.set_.capacity()) {
        other.set_.for_each_in_slot_order(take);
    } else {
        other.set_.for_each_counted(take);
    }
    drain();
}

// ---- integers ----

void ExactIntState::settle_pending() const {
    pending_.drain([&](uint64_t key, uint64_t h) { insert_now(key, h); });
}

void ExactIntState::release_sets() const noexcept {
    pending_.clear();
    signed_.release();
    window_.release();
    unsigned_.release();
}

void ExactIntState::table_grew() {
    checked_slots_ = signed_.capacity();
    if (window_tried_) return;
    if (checked_slots_ >= kDeferFromSlots) {
        // Past the cache: a roomy window once the values are packed closely
        // enough, tried again at each growth until one opens or they spread
        // too wide for any (try_window makes the extremes exact).
        try_window(std::min<uint64_t>(IntWindow::kMaxSpread, kWindowSteps * signed_.size()),
                   IntWindow::kRoomyBits);
        window_tried_ = window_.open() ||
                        static_cast<uint64_t>(hi_) - static_cast<uint64_t>(lo_) >= IntWindow::kMaxSpread;
    } else if (static_cast<uint64_t>(hi_) - static_cast<uint64_t>(lo_) < checked_slots_) {
        // Values packed closer than the table's slots (codes, small counts):
        // a window no larger than twice the spread costs less than the table
        // and stays in cache beside the other columns' sets. Tried again at
        // each growth after leaving.
        try_window(checked_slots_, 0);
    }
}

void ExactIntState::grew_with_keys_pending() {
    settle_pending();
    if (!overflowed_) table_grew();
}

void ExactIntState::try_window(uint64_t widest, uint64_t fewest_bits) {
    // The extremes kept on the way can miss values that came in by other
    // roads (deferred keys, a window left): the window is opened around
    // the table's own.
    int64_t lo = INT64_MAX, hi = INT64_MIN;
    signed_.for_each([&](uint64_t k) {
        lo = std::min(lo, static_cast<int64_t>(k));
        hi = std::max(hi, static_cast<int64_t>(k));
    });
    lo_ = lo;
    hi_ = hi;
    if (lo > hi || static_cast<uint64_t>(hi) - static_cast<uint64_t>(lo) >= std::min(widest, IntWindow::kMaxSpread))
        return;
    window_.open_around(lo, hi, fewest_bits);
    signed_.for_each_counted([&](uint64_t k, uint64_t c) { window_.insert(static_cast<int64_t>(k), c); });
    signed_.release();
    checked_slots_ = 0;
}

void ExactIntState::leave_window() {
    window_.for_each_counted([&](int64_t v, uint64_t c) { signed_.insert(static_cast<uint64_t>(v), c); });
    window_.release();
}

void ExactIntState::record_int_counted(int64_t v, uint64_t times) {
    settle();
    if (times == 0) return;
    if (overflowed_) {
        tail_->add(static_cast<double>(v), times);
        return;
    }
    if (window_.open()) {
        if (window_.covers(v)) {
            window_.insert(v, times);
            check_limit();
            return;
        }
        leave_window();
    }
    if (signed_.insert(static_cast<uint64_t>(v), times)) {
        if (v < lo_) lo_ = v;
        if (v > hi_) hi_ = v;
        if (signed_.capacity() != checked_slots_) table_grew();
        check_limit();
    }
}

void ExactIntState::mark_overflowed_now() const {
    if (!overflowed_) {
        // Integers that round to the same double are one value here, as
        // they are among numbers; the summary keys them by the double.
        std::vector<std::pair<double, uint64_t>> values;
        values.reserve(size_unsettled());
        const auto take = [&](int64_t v, uint64_t c) { values.emplace_back(static_cast<double>(v), c); };
        window_.for_each_counted(take);
        signed_.for_each_counted([&](uint64_t k, uint64_t c) { take(static_cast<int64_t>(k), c); });
        unsigned_.for_each_counted([&](uint64_t v, uint64_t c) { values.emplace_back(static_cast<double>(v), c); });
        NumberTail& tail = tail_.emplace();
        tail.seed(values);
        pending_.drain([&](uint64_t k, uint64_t) { tail.add(static_cast<double>(static_cast<int64_t>(k))); });
    }
    overflowed_ = true;
    release_sets();
}

void ExactIntState::add_to_tail(int64_t v) const { tail_->add(static_cast<double>(v)); }

void ExactIntState::reset() noexcept {
    release_sets();
    tail_.reset();
    overflowed_ = false;
    lo_ = INT64_MAX;
    hi_ = INT64_MIN;
    checked_slots_ = 0;
    window_tried_ = false;
}

bool ExactIntState::open_window(int64_t lo, int64_t hi) {
    settle();
    if (overflowed_ || window_.open() || !signed_.empty() || lo > hi ||
        static_cast<uint64_t>(hi) - static_cast<uint64_t>(lo) >= IntWindow::kMaxSpread)
        return false;
    // Sized to the values decoded: a partial of many small columns must not
    // cost a roomy window each.
    window_.open_around(lo, hi, 0);
    window_tried_ = true;
    return true;
}

void ExactIntState::reserve_signed(size_t n, size_t slots_hint) {
    settle();
    if (overflowed_ || window_.open() || slots_hint == 0) return;
    signed_.reserve_slots(flat_detail::key_slots_from_hint(std::min(n, kExactDistinctLimit + 1), slots_hint));
}

void ExactIntState::move_into(ExactNumberState& numbers) {
    if (overflowed()) {
        numbers.absorb_tail(*tail_);
        tail_.reset();
    } else if (numbers.overflowed()) {
        for_each_int_counted([&](int64_t v, uint64_t c) { numbers.record_counted(static_cast<double>(v), c); });
        for_each_uint_counted([&](uint64_t v, uint64_t c) { numbers.record_counted(static_cast<double>(v), c); });
    } else {
        // Past the limit midway, record_counted sends the rest to the
        // summary the overflow seeded.
        for_each_int_counted([&](int64_t v, uint64_t c) { numbers.record_counted(static_cast<double>(v), c); });
        for_each_uint_counted([&](uint64_t v, uint64_t c) { numbers.record_counted(static_cast<double>(v), c); });
        numbers.settle();
    }
    release_sets();
}

void ExactIntState::merge(const ExactIntState& other, bool this_pure, ExactNumberState& numbers) {
    // A pure side that overflowed holds its values in its summary; an
    // impure one had them moved into its numbers when purity ended (and
    // its numbers marked overflowed if its integers had).
    if (this_pure) {
        if (overflowed() || other.overflowed()) mark_overflowed_now();
        if (other.overflowed_) {
            if (other.tail_) tail_->merge(*other.tail_);
            return;
        }
        settle();
        other.settle();
        if (window_.open() && other.window_.open() && !overflowed_ &&
            window_.covers_all(other.window_) &&
            size_unsettled() + window_.count_new(other.window_) + other.unsigned_.size() <=
                kExactDistinctLimit) {
            // Both windows, the other inside this one, the union within the
            // limit: word by word.
            window_.absorb(other.window_);
            other.unsigned_.for_each_counted([&](uint64_t v, uint64_t c) { record_uint(v, c); });
            return;
        }
        // Past the limit midway, the rest goes to the seeded summary.
        other.for_each_int_counted([&](int64_t v, uint64_t c) { record_int_counted(v, c); });
        other.for_each_uint_counted([&](uint64_t v, uint64_t c) { record_uint(v, c); });
        settle();
        return;
    }
    if (other.overflowed()) {
        if (other.tail_) {
            numbers.absorb_tail(*other.tail_);
        } else {
            numbers.mark_overflowed();
        }
        return;
    }
    if (overflowed_) numbers.mark_overflowed();
    other.for_each_int_counted([&](int64_t v, uint64_t c) { numbers.record_counted(static_cast<double>(v), c); });
    other.for_each_uint_counted([&](uint64_t v, uint64_t c) { numbers.record_counted(static_cast<double>(v), c); });
    numbers.settle();
}

}  // namespace vorna
