#include "core/sorted_batch.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace vorna {

namespace {

// The bits of x as an unsigned number that orders as x does: a negative
// number's bits all flip, a positive one's sign bit sets.
inline uint64_t order_key(double x) noexcept {
    uint64_t b;
    std::memcpy(&b, &x, 8);
    return (b & (uint64_t{1} << 63)) != 0 ? ~b : b | (uint64_t{1} << 63);
}

inline double from_order_key(uint64_t k) noexcept {
    const uint64_t b = (k & (uint64_t{1} << 63)) != 0 ? k & ~(uint64_t{1} << 63) : ~k;
    double x;
    std::memcpy(&x, &b, 8);
    return x;
}

}  // namespace

void SortedBatch::sort(double* p, size_t n) {
    // An increasing column (an id, a load in time order) arrives sorted;
    // on other data the check stops within the first few values.
    if (std::is_sorted(p, p + n)) return;
    // Below this a comparison sort wins over the histograms' fixed cost.
    if (n < 64) {
        std::sort(p, p + n);
        return;
    }
    keys_.resize(n);
    spare_.resize(n);
    // Counts fit 32 bits: a batch is far below 2^32 values.
    std::array<std::array<uint32_t, 256>, 8> counts{};
    for (size_t i = 0; i < n; ++i) {
        const uint64_t k = order_key(p[i]);
        keys_[i] = k;
        for (int d = 0; d < 8; ++d) ++counts[d][(k >> (8 * d)) & 0xff];
    }
    uint64_t* from = keys_.data();
    uint64_t* to = spare_.data();
    for (int d = 0; d < 8; ++d) {
        auto& c = counts[d];
        const int shift = 8 * d;
        // Every value has the same byte here: this pass would move nothing.
        if (c[(from[0] >> shift) & 0xff] == n) continue;
        uint32_t sum = 0;
        for (uint32_t& x : c) {
            const uint32_t here = x;
            x = sum;
            sum += here;
        }
        for (size_t i = 0; i < n; ++i) to[c[(from[i] >> shift) & 0xff]++] = from[i];
        std::swap(from, to);
    }
    for (size_t i = 0; i < n; ++i) p[i] = from_order_key(from[i]);
}

}  // namespace vorna
