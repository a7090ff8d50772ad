// The byte scanner, AVX-512 (F and BW): 64-byte compares.
#include <cstdint>

#include "simd/lanes_avx512.h"
#include "simd/special_byte.h"

namespace vorna {
namespace {

#define VORNA_SIMD_TARGET VORNA_TARGET_AVX512
using Lanes = avx512::Lanes;

#include "simd/special_byte_blocks.inl"

}  // namespace

// Inputs shorter than 64 bytes go to the AVX2 variant (the table picks this
// one only where AVX2 runs too).
VORNA_SIMD_TARGET uint64_t find_special_byte_avx512(const char* data, uint64_t len, uint64_t pos,
                                                    char delim, char quote) noexcept {
    bool found = false;
    pos = find_special_in_blocks(data, len, pos, delim, quote, found);
    return found ? pos : find_special_byte_avx2(data, len, pos, delim, quote);
}

}  // namespace vorna
