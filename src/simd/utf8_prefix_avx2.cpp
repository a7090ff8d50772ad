// The UTF-8 check, AVX2: two 32-byte vectors per 64-byte block.
#include <cstdint>

#include "simd/lanes_avx2.h"
#include "simd/utf8_prefix.h"

namespace vorna {
namespace {

#define VORNA_SIMD_TARGET VORNA_TARGET_AVX2
using Lanes = avx2::Lanes;

#include "simd/utf8_prefix_blocks.inl"

}  // namespace

VORNA_SIMD_TARGET uint64_t utf8_prefix_avx2(const char* data, uint64_t len) noexcept {
    return utf8_prefix_in_blocks(data, len);
}

}  // namespace vorna
