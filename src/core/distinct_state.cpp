#include "core/distinct_state.h"

namespace vorna {

// ---- texts ----

void ExactTextState::list_append(size_t slot, uint64_t h, const char* data, size_t len) {
    list_index_[slot] = static_cast<uint8_t>(list_count_ + 1);
    list_hash_[list_count_] = h;
    list_off_[list_count_] = list_bytes_.size();
    list_len_[list_count_] = len;
    list_bytes_.insert(list_bytes_.end(), data, data + len);
    ++list_count_;
}

void ExactTextState::record_in_set(uint64_t h, const char* data, size_t len) {
    // Called with the list full (64 texts) or the set already in use.
    flush_small_list();
    set_.insert_hashed(h, data, len);
    if (set_.size() > kExactDistinctLimit) overflow();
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
        set_.insert_hashed(list_hash_[i], list_bytes_.data() + list_off_[i], list_len_[i]);
    list_clear();
}

void ExactTextState::list_clear() noexcept {
    list_count_ = 0;
    list_index_.fill(0);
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

void ExactTextState::merge(const ExactTextState& other) {
    flush_small_list();
    if (overflowed_ || other.overflowed_) {
        overflow();
        return;
    }
    for (size_t i = 0; i < other.list_count_; ++i) {
        set_.insert_hashed(other.list_hash_[i], other.list_bytes_.data() + other.list_off_[i],
                           other.list_len_[i]);
        if (set_.size() > kExactDistinctLimit) {
            overflow();
            return;
        }
    }
    bool ok = true;
    other.set_.for_each([&](std::string_view t) {
        if (ok) ok = insert_checked(t);
    });
}

// ---- numbers ----

void ExactNumberState::mark_overflowed() noexcept {
    overflowed_ = true;
    negative_zero_ = false;
    set_.release();
}

void ExactNumberState::reset() noexcept {
    mark_overflowed();
    overflowed_ = false;
}

void ExactNumberState::merge(const ExactNumberState& other) {
    if (overflowed_ || other.overflowed_) {
        mark_overflowed();
        return;
    }
    bool ok = true;
    other.for_each([&](double x) {
        if (ok) ok = insert_checked(x);
    });
}

// ---- integers ----

void ExactIntState::release_sets() noexcept {
    signed_.release();
    unsigned_.release();
}

void ExactIntState::mark_overflowed() noexcept {
    overflowed_ = true;
    release_sets();
}

void ExactIntState::reset() noexcept {
    release_sets();
    overflowed_ = false;
}

void ExactIntState::move_into(ExactNumberState& numbers) {
    if (overflowed_ || numbers.overflowed()) {
        numbers.mark_overflowed();
    } else {
        bool ok = true;
        for_each_int([&](int64_t v) {
            if (ok) ok = numbers.insert_checked(static_cast<double>(v));
        });
        for_each_uint([&](uint64_t v) {
            if (ok) ok = numbers.insert_checked(static_cast<double>(v));
        });
    }
    release_sets();
}

void ExactIntState::merge(const ExactIntState& other, bool this_pure, ExactNumberState& numbers) {
    if (overflowed_ || other.overflowed_) {
        if (this_pure) {
            mark_overflowed();
        } else {
            numbers.mark_overflowed();
        }
        return;
    }
    bool ok = true;
    if (this_pure) {
        other.for_each_int([&](int64_t v) {
            if (ok) {
                record_int(v);
                ok = !overflowed_;
            }
        });
        other.for_each_uint([&](uint64_t v) {
            if (ok) {
                record_uint(v);
                ok = !overflowed_;
            }
        });
    } else {
        other.for_each_int([&](int64_t v) {
            if (ok) ok = numbers.insert_checked(static_cast<double>(v));
        });
        other.for_each_uint([&](uint64_t v) {
            if (ok) ok = numbers.insert_checked(static_cast<double>(v));
        });
    }
}

}  // namespace vorna
