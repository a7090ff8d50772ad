// The byte scanner, AVX2: 32-byte compares.
#include <cstdint>

#include "simd/lanes_avx2.h"
#include "simd/special_byte.h"

namespace vorna {
namespace {

#define VORNA_SIMD_TARGET VORNA_TARGET_AVX2
using Lanes = avx2::Lanes;

#include "simd/special_byte_blocks.inl"

}  // namespace

VORNA_SIMD_TARGET uint64_t find_special_byte_avx2(const char* data, uint64_t len, uint64_t pos,
                                                  char delim, char quote) noexcept {
    bool found = false;
    pos = find_special_in_blocks(data, len, pos, delim, quote, found);
    // `found` tells a hit from the place where the block loop stopped: without one, the scalar
    // scan goes on from the returned position and gives len when it meets no special byte either.
    return found ? pos : find_special_byte_scalar(data, len, pos, delim, quote);
}

}  // namespace vorna
