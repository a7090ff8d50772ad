// The window pair kernel without vector instructions beyond the baseline:
// the reference the others are tested against.
#include "simd/pair_feed.h"
#include "simd/pair_gram.h"

#include <algorithm>
#include <cmath>

namespace vorna {

namespace {

#define VORNA_SIMD_TARGET
#define VORNA_GRAM_TILE_A 1
#define VORNA_GRAM_TILE_B 2
#include "simd/pair_feed_blocks.inl"
#include "simd/pair_gram_blocks.inl"
#undef VORNA_GRAM_TILE_B
#undef VORNA_GRAM_TILE_A
#undef VORNA_SIMD_TARGET

}  // namespace

void feed_pair_gram_scalar(const PairGramJob& job) { feed_pair_gram_body(job); }

}  // namespace vorna
