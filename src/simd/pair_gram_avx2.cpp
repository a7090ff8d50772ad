// The window pair kernel compiled for AVX2: the same operations in the same
// order as the general one, with a 2 by 2 tile of sums in registers, each
// sum two four-lane halves.
#include <algorithm>
#include <cmath>

#include "simd/pair_feed.h"
#include "simd/pair_gram.h"
#include "simd/target.h"

namespace vorna {

namespace {

#define VORNA_SIMD_TARGET VORNA_TARGET_AVX2
#define VORNA_GRAM_TILE_A 2
#define VORNA_GRAM_TILE_B 2
#define VORNA_GRAM_HALF_STEPS
#include "simd/pair_feed_blocks.inl"
#include "simd/pair_gram_blocks.inl"

}  // namespace

VORNA_SIMD_TARGET void feed_pair_gram_avx2(const PairGramJob& job) { feed_pair_gram_body(job); }

}  // namespace vorna
