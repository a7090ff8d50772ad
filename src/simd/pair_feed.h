#pragma once
// Pair moments fed over a block of rows, pair by pair. A pair takes a row
// when both columns hold a number there; a cell without one holds NaN in
// its column's values (numbers are never NaN: NaN cells are nulls).
#include <cstddef>
#include <cstdint>

#include "core/pair_moments.h"
#include "simd/kernel_table.h"

namespace vorna {

struct PairStream {
    PairMoments* record;
    const double* x;  // the first column's values in the block, NaN where absent
    const double* y;  // the second column's
};

// Every stream over rows [0, rows): the pair's rows of the block as one block
// record merged into the pair's record (FeedPairStreamsFn, in
// kernel_table.h). All variants do the same operations in the same order,
// so they agree bit for bit.
void feed_pair_streams_scalar(const PairStream* streams, size_t count, size_t rows);
// The processor must run their variant (see kernel_table.h).
void feed_pair_streams_avx2(const PairStream* streams, size_t count, size_t rows);
void feed_pair_streams_avx512(const PairStream* streams, size_t count, size_t rows);

}  // namespace vorna
