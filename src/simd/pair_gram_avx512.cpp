// The window pair kernel compiled for AVX512: the same operations in the same
// order as the general one, with a 4 by 4 tile of sums in registers.
#include <algorithm>
#include <cmath>

#include "simd/pair_feed.h"
#include "simd/pair_gram.h"
#include "simd/target.h"

namespace vorna {

namespace {

#define VORNA_SIMD_TARGET VORNA_TARGET_AVX512
#define VORNA_GRAM_TILE_A 4
#define VORNA_GRAM_TILE_B 4
#include "simd/pair_feed_blocks.inl"
#include "simd/pair_gram_blocks.inl"

}  // namespace

VORNA_SIMD_TARGET void feed_pair_gram_avx512(const PairGramJob& job) { feed_pair_gram_body(job); }

}  // namespace vorna
