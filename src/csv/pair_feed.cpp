/*
 * Builds the pair-feeding loop for the baseline instruction set and picks between it and the
 * AVX-512 one.
 */
#include "csv/pair_feed.h"

#include <algorithm>
#include <cmath>

#include "csv/special_byte.h"

namespace vorna {

namespace {

#define VORNA_SIMD_TARGET
#include "csv/pair_feed_blocks.inl"
#undef VORNA_SIMD_TARGET

}  // namespace

void feed_pair_streams_scalar(const PairStream* streams, size_t count, size_t rows) {
    feed_pair_blocks(streams, count, rows);
}

FeedPairStreamsFn selected_feed_pair_streams() noexcept {
    // Picked once, on the first call, then reused; both slots after the AVX-512 one hold the
    // scalar loop.
    static const FeedPairStreamsFn fn = pick_scan_variant<FeedPairStreamsFn>(
        &feed_pair_streams_avx512, &feed_pair_streams_scalar, &feed_pair_streams_scalar);
    return fn;
}

}  // namespace vorna
