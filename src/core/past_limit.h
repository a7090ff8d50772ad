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

struct NumberTail {
    HeavyHitters frequent{false};
    QuantileSketch quantiles;

    void add(double x, uint64_t times = 1) {
        const uint64_t key = number_key_of(x);
        frequent.add_number(key, fmix64(key), times);
        if (times == 1) {
            quantiles.add(x);
        } else {
            quantiles.add(x, times);
        }
    }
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
    void merge(const NumberTail& other) {
        frequent.merge(other.frequent);
        quantiles.merge(other.quantiles);
    }
    // Both zeros as one key, as the number set keeps them.
    static uint64_t number_key_of(double x) noexcept {
        uint64_t key = 0;
        if (x != 0) __builtin_memcpy(&key, &x, 8);
        return key;
    }
};

struct TextTail {
    HeavyHitters frequent{true};

    void add(const char* data, size_t len, uint64_t times = 1) {
        frequent.add_text(data, len, text_set_hash(data, len), times);
    }
    void merge(const TextTail& other) { frequent.merge(other.frequent); }
};

}  // namespace vorna
