// The UTF-8 check, AVX-512 (F and BW): one 64-byte vector per block.
#include <cstdint>

#include "simd/lanes_avx512.h"
#include "simd/utf8_prefix.h"

namespace vorna {
namespace {

#define VORNA_SIMD_TARGET VORNA_TARGET_AVX512
using Lanes = avx512::Lanes;

#include "simd/utf8_prefix_blocks.inl"

}  // namespace

VORNA_SIMD_TARGET uint64_t utf8_prefix_avx512(const char* data, uint64_t len) noexcept {
    return utf8_prefix_in_blocks(data, len);
}

}  // namespace vorna
