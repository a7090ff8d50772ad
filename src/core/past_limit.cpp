#include "core/past_limit.h"

namespace vorna {

void NumberTail::flush() {
    if (batch_.empty()) return;
    sorter_.sort(batch_.data(), batch_.size());
    const size_t n = batch_.size();
    // Both zeros compare equal and share a key, so they form one run.
    for (size_t i = 0; i < n;) {
        size_t j = i + 1;
        while (j < n && batch_[j] == batch_[i]) ++j;
        const uint64_t key = number_key_of(batch_[i]);
        frequent.add_number(key, fmix64(key), j - i);
        i = j;
    }
    quantiles.add_sorted(batch_.data(), n);
    batch_.clear();
}

void NumberTail::merge(const NumberTail& other) {
    for (double x : other.batch_) add(x);
    flush();
    frequent.merge(other.frequent);
    quantiles.merge(other.quantiles);
}

}  // namespace vorna
