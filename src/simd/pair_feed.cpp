// The block pair feeder without vector instructions beyond the baseline:
// the reference the others are tested against.
#include "simd/pair_feed.h"

#include <algorithm>
#include <cmath>

namespace vorna {

namespace {

#define VORNA_SIMD_TARGET
#include "simd/pair_feed_blocks.inl"
#undef VORNA_SIMD_TARGET

}  // namespace

void feed_pair_streams_scalar(const PairStream* streams, size_t count, size_t rows) {
    feed_pair_blocks(streams, count, rows);
}

}  // namespace vorna
