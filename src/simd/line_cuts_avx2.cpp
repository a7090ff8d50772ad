// The chunk plan's line-cut pass, AVX2: two 32-byte compares per block.
#include <cstdint>

#include "simd/lanes_avx2.h"
#include "simd/line_cuts.h"
#include "simd/prefix_xor.h"

namespace vorna {
namespace {

#define VORNA_SIMD_TARGET VORNA_TARGET_AVX2
using Lanes = avx2::Lanes;

#include "simd/line_cuts_blocks.inl"

}  // namespace

VORNA_SIMD_TARGET int32_t find_line_cuts_avx2(const char* data, uint64_t len, uint64_t step,
                                              int32_t threads, char quote, char escape,
                                              uint64_t* cuts) noexcept {
    return find_line_cuts_in_blocks(data, len, step, threads, quote, escape, cuts);
}

}  // namespace vorna
