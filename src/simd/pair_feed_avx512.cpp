// The block pair feeder compiled for AVX-512: the same operations in the
// same order as the general one, in wider vectors.
#include <algorithm>
#include <cmath>

#include "simd/pair_feed.h"
#include "simd/target.h"

namespace vorna {

namespace {

#define VORNA_SIMD_TARGET VORNA_TARGET_AVX512
#include "simd/pair_feed_blocks.inl"

}  // namespace

VORNA_SIMD_TARGET void feed_pair_streams_avx512(const PairStream* streams, size_t count,
                                                size_t rows) {
    feed_pair_blocks(streams, count, rows);
}

}  // namespace vorna
