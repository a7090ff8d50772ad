#pragma once
// Sorts a batch of doubles (at most a few thousand, no NaN) in increasing
// order by their bits: a least-significant-digit radix sort over bytes,
// which skips every byte that all the values share. Columns past the
// distinct limit sort each batch of their values once (past_limit.h);
// std::sort took about 30 ns per value on 512 random instants, this takes
// a third of that, and less when the values share bytes (instants to the
// second, integers).
//
// Equal values end up next to each other (both zeros among them, in either
// order).
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vorna {

class SortedBatch {
public:
    // Sorts [p, p + n) in place.
    void sort(double* p, size_t n);

private:
    std::vector<uint64_t> keys_, spare_;
};

}  // namespace vorna
