#pragma once
// What a group of the exact distinct state keeps once its set has passed
// the limit: a frequent-values summary (texts and numbers) and a quantile
// sketch (numbers). Seeded from the set's values and counts at the moment it
// overflows, then fed only the values that come after, so columns that stay
// exact never pay for them.
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "core/flat_set.h"
#include "core/heavy_hitters.h"
#include "core/quantile_sketch.h"
#include "core/sorted_batch.h"

namespace vorna {

// An owned object that copies deeply (accumulators are copied whole when a
// partial profile is cloned); null until a group overflows.
template <class T>
class DeepPtr {
public:
    DeepPtr() = default;
    DeepPtr(const DeepPtr& o) : p_(o.p_ ? std::make_unique<T>(*o.p_) : nullptr) {}
    DeepPtr(DeepPtr&&) noexcept = default;
    DeepPtr& operator=(const DeepPtr& o) {
        if (this != &o) p_ = o.p_ ? std::make_unique<T>(*o.p_) : nullptr;
        return *this;
    }
    DeepPtr& operator=(DeepPtr&&) noexcept = default;

    T* get() const noexcept { return p_.get(); }
    T* operator->() const noexcept { return p_.get(); }
    T& operator*() const noexcept { return *p_; }
    explicit operator bool() const noexcept { return p_ != nullptr; }
    template <class... A>
    T& emplace(A&&... a) {
        p_ = std::make_unique<T>(std::forward<A>(a)...);
        return *p_;
    }
    void reset() noexcept { p_.reset(); }

private:
    std::unique_ptr<T> p_;
};

// Values taken one at a time wait in a batch of kBatch, which is sorted
// once: equal values then sit together and reach the frequent-values
// summary as one counted update, and the sorted batch goes to the quantile
// sketch as a run it merges instead of sorting. Every reader calls flush()
// first (the groups' tail() accessors do), so no value is left behind by a
// merge, an encoding or the finished column. The batch adds 4 KB to the
// summaries' 18 KB and 12.5 KB per column per worker, and 8 KB of scratch
// for the sort.
class NumberTail {
public:
    static constexpr size_t kBatch = 512;

    HeavyHitters frequent{false};
    QuantileSketch quantiles;

    void add(double x) {
        if (batch_.capacity() == 0) batch_.reserve(kBatch);
        batch_.push_back(x);
        if (batch_.size() == kBatch) flush();
    }
    void add(double x, uint64_t times) {
        if (times == 1) {
            add(x);
            return;
        }
        const uint64_t key = number_key_of(x);
        frequent.add_number(key, fmix64(key), times);
        quantiles.add(x, times);
    }
    // Hands the batch to the summaries.
    void flush();
    bool flushed() const noexcept { return batch_.empty(); }

    // Seeds an empty tail from a set's numbers and counts (see
    // HeavyHitters::seed_numbers).
    void seed(const std::vector<std::pair<double, uint64_t>>& values) {
        std::vector<std::pair<uint64_t, uint64_t>> keys;
        keys.reserve(values.size());
        for (const auto& [x, c] : values) {
            quantiles.add(x, c);
            keys.emplace_back(number_key_of(x), c);
        }
        frequent.seed_numbers(keys);
    }
    void merge(const NumberTail& other);
    // Both zeros as one key, as the number set keeps them.
    static uint64_t number_key_of(double x) noexcept {
        uint64_t key = 0;
        if (x != 0) __builtin_memcpy(&key, &x, 8);
        return key;
    }

private:
    std::vector<double> batch_;
    SortedBatch sorter_;
};

struct TextTail {
    HeavyHitters frequent{true};

    void add(const char* data, size_t len, uint64_t times = 1) {
        frequent.add_text(data, len, text_set_hash(data, len), times);
    }
    void merge(const TextTail& other) { frequent.merge(other.frequent); }
};

}  // namespace vorna
