// The chunk plan's line-cut pass, AVX-512 (F and BW): one 64-byte compare per byte kind.
#include <cstdint>

#include "simd/lanes_avx512.h"
#include "simd/line_cuts.h"
#include "simd/prefix_xor.h"

namespace vorna {
namespace {

#define VORNA_SIMD_TARGET VORNA_TARGET_AVX512
using Lanes = avx512::Lanes;

#include "simd/line_cuts_blocks.inl"

}  // namespace

VORNA_SIMD_TARGET int32_t find_line_cuts_avx512(const char* data, uint64_t len, uint64_t step,
                                              int32_t threads, char quote, char escape,
                                              uint64_t* cuts) noexcept {
    return find_line_cuts_in_blocks(data, len, step, threads, quote, escape, cuts);
}

}  // namespace vorna
