#include "core/distinct_state.h"

#include <algorithm>

namespace vorna {

// ---- texts ----

void ExactTextState::list_append(size_t slot, uint64_t h, const char* data, size_t len) {
    if (list_index_.empty()) list_index_.assign(kListIndexSize, 0);
    list_index_[slot] = static_cast<uint8_t>(list_count_ + 1);
    list_.push_back({h, list_bytes_.size(), len});
    list_bytes_.insert(list_bytes_.end(), data, data + len);
    ++list_count_;
}

bool ExactTextState::record_in_set(uint64_t h, const char* data, size_t len) {
    // Called with the list full (64 texts) or the set already in use.
    flush_small_list();
    if (!set_.insert_hashed(h, data, len)) return false;
    if (set_.size() > kExactDistinctLimit) overflow();
    return true;
}

bool ExactTextState::insert_checked(std::string_view t) {
    set_.insert(t.data(), t.size());
    if (set_.size() > kExactDistinctLimit) {
        overflow();
        return false;
    }
    return true;
}

void ExactTextState::flush_small_list() {
    if (overflowed_ || list_count_ == 0) return;
    // At most 64 texts: the set cannot pass the limit here.
    for (size_t i = 0; i < list_count_; ++i)
        set_.insert_hashed(list_[i].hash, list_bytes_.data() + list_[i].off, list_[i].len);
    list_clear();
}

void ExactTextState::list_clear() noexcept {
    list_count_ = 0;
    std::vector<uint8_t>().swap(list_index_);
    std::vector<ListEntry>().swap(list_);
    std::vector<char>().swap(list_bytes_);
}

void ExactTextState::overflow() noexcept {
    overflowed_ = true;
    list_clear();
    set_.release();
}

void ExactTextState::reset() noexcept {
    overflow();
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
        return;
    }
    // Sized once for both (at most the limit): no rehash midway, and a table
    // at least as large as other's, which the slot-order walk below wants.
    if (!other.set_.empty())
        set_.reserve(std::min(size() + other.size(), kExactDistinctLimit + 1), 0);
    for (size_t i = 0; i < other.list_count_; ++i) {
        const ListEntry& e = other.list_[i];
        set_.insert_hashed(e.hash, other.list_bytes_.data() + e.off, e.len);
        if (set_.size() > kExactDistinctLimit) {
            overflow();
            return;
        }
    }
    // A batch of texts hashed ahead with their slots prefetched: merging two
    // large sets otherwise waits on one cache miss per text.
    constexpr size_t kBatch = 16;
    std::string_view texts[kBatch];
    uint64_t hashes[kBatch];
    size_t queued = 0;
    bool ok = true;
    const auto drain = [&] {
        for (size_t k = 0; k < queued && ok; ++k) {
            set_.insert_hashed(hashes[k], texts[k].data(), texts[k].size());
            if (set_.size() > kExactDistinctLimit) {
                overflow();
                ok = false;
            }
        }
        queued = 0;
    };
    const auto take = [&](std::string_view t) {
        if (!ok) return;
        hashes[queued] = text_set_hash(t.data(), t.size());
        set_.prefetch(hashes[queued]);
        texts[queued++] = t;
        if (queued == kBatch) drain();
    };
    if (set_.capacity() >= other.set_.capacity()) {
        other.set_.for_each_in_slot_order(take);
    } else {
        other.set_.for_each(take);
    }
    drain();
}

// ---- numbers ----

void ExactNumberState::settle_pending() const {
    pending_.drain([&](uint64_t key, uint64_t h) { insert_now(key, h); });
}

void ExactNumberState::mark_overflowed_now() const noexcept {
    overflowed_ = true;
    negative_zero_ = false;
    pending_.clear();
    set_.release();
}

void ExactNumberState::mark_overflowed() noexcept { mark_overflowed_now(); }

void ExactNumberState::reset() noexcept {
    mark_overflowed_now();
    overflowed_ = false;
}

void ExactNumberState::reserve(size_t n) {
    settle();
    if (!overflowed_) set_.reserve(std::min(n, kExactDistinctLimit + 1));
}

void ExactNumberState::reserve_table(size_t n, size_t slots_hint) {
    settle();
    if (!overflowed_)
        set_.reserve_slots(flat_detail::slots_from_hint(std::min(n, kExactDistinctLimit + 1), slots_hint));
}

void ExactNumberState::merge(const ExactNumberState& other) {
    if (overflowed() || other.overflowed()) {
        mark_overflowed_now();
        return;
    }
    reserve(set_.size() + other.size());
    if (set_.capacity() >= other.set_.capacity()) {
        // Both tables are walked forward: no miss to hide, so no deferral.
        other.set_.for_each_in_slot_order([&](uint64_t key) {
            if (!overflowed_) record_in_order(other.value_of(key));
        });
    } else {
        // Through the deferred path, so the probes of a large merge overlap.
        other.set_.for_each([&](uint64_t key) {
            if (!overflowed_) record(other.value_of(key));
        });
    }
    settle();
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

void ExactIntState::try_window() {
    window_tried_ = true;
    if (static_cast<uint64_t>(hi_) - static_cast<uint64_t>(lo_) >= IntWindow::kMaxSpread) return;
    window_.open_around(lo_, hi_);
    signed_.for_each([&](uint64_t k) { window_.insert(static_cast<int64_t>(k)); });
    signed_.release();
}

void ExactIntState::leave_window() {
    window_.for_each([&](int64_t v) { signed_.insert(static_cast<uint64_t>(v)); });
    window_.release();
}

void ExactIntState::mark_overflowed_now() const noexcept {
    overflowed_ = true;
    release_sets();
}

void ExactIntState::reset() noexcept {
    release_sets();
    overflowed_ = false;
    lo_ = INT64_MAX;
    hi_ = INT64_MIN;
    window_tried_ = false;
}

bool ExactIntState::open_window(int64_t lo, int64_t hi) {
    settle();
    if (overflowed_ || window_.open() || !signed_.empty() || lo > hi ||
        static_cast<uint64_t>(hi) - static_cast<uint64_t>(lo) >= IntWindow::kMaxSpread)
        return false;
    window_.open_around(lo, hi);
    window_tried_ = true;
    return true;
}

void ExactIntState::reserve_signed(size_t n, size_t slots_hint) {
    settle();
    if (overflowed_ || window_.open() || slots_hint == 0) return;
    signed_.reserve_slots(flat_detail::slots_from_hint(std::min(n, kExactDistinctLimit + 1), slots_hint));
}

void ExactIntState::move_into(ExactNumberState& numbers) {
    if (overflowed() || numbers.overflowed()) {
        numbers.mark_overflowed();
    } else {
        bool ok = true;
        for_each_int([&](int64_t v) {
            if (ok) ok = numbers.insert_checked(static_cast<double>(v));
        });
        for_each_uint([&](uint64_t v) {
            if (ok) ok = numbers.insert_checked(static_cast<double>(v));
        });
        numbers.settle();
    }
    release_sets();
}

void ExactIntState::merge(const ExactIntState& other, bool this_pure, ExactNumberState& numbers) {
    if (overflowed() || other.overflowed()) {
        if (this_pure) {
            mark_overflowed_now();
        } else {
            numbers.mark_overflowed();
        }
        return;
    }
    bool ok = true;
    if (this_pure) {
        settle();
        if (!window_.open() && other.signed_table_slots() > 0 &&
            signed_.capacity() >= other.signed_.capacity()) {
            // Both tables walked forward, as ExactNumberState::merge does.
            other.signed_.for_each_in_slot_order([&](uint64_t k) {
                if (ok) {
                    record_int_in_order(static_cast<int64_t>(k));
                    ok = !overflowed_;
                }
            });
        } else {
            other.for_each_int([&](int64_t v) {
                if (ok) {
                    record_int(v);
                    ok = !overflowed_;
                }
            });
        }
        other.for_each_uint([&](uint64_t v) {
            if (ok) {
                record_uint(v);
                ok = !overflowed_;
            }
        });
        settle();
    } else {
        other.for_each_int([&](int64_t v) {
            if (ok) ok = numbers.insert_checked(static_cast<double>(v));
        });
        other.for_each_uint([&](uint64_t v) {
            if (ok) ok = numbers.insert_checked(static_cast<double>(v));
        });
        numbers.settle();
    }
}

}  // namespace vorna
