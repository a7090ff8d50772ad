// AVX-512 record splitter: one 64-byte compare per block.
#include <cstdint>

#include "simd/lanes_avx512.h"
#include "simd/record_split_variants.h"

namespace vorna {
namespace {

// Both names must stand before the include, whose text is compiled here against them; the unnamed
// namespace keeps this copy apart from the one another variant builds.
#define VORNA_SIMD_TARGET VORNA_TARGET_AVX512
using Lanes = avx512::Lanes;

#include "simd/record_split_blocks.inl"

}  // namespace

// Carries the same target macro as the block code it calls.
VORNA_SIMD_TARGET void split_record_avx512(const char* data, size_t len, char delimiter,
                                           char quote, char escape,
                                           std::vector<std::string_view>& fields,
                                           std::string& buffer) {
    split_record_in_blocks(data, len, delimiter, quote, escape, fields, buffer);
}

}  // namespace vorna
