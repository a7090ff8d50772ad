#pragma once
// The carry-less folding steps both vector CRC-32 forms share: the fold
// constants, one 128-bit fold, and the end of the work once the remainder
// is a single 128-bit lane. Included only by the files of those forms,
// which compile with at least PCLMULQDQ and SSE4.1; a wider caller inlines
// these and gets them VEX-encoded.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "simd/crc32.h"

#define VORNA_CRC_TARGET __attribute__((target("pclmul,sse4.1")))

namespace vorna::crc32_detail {

// The constant that moves a 64-bit half of a lane n bits further along the
// message, in the bit-reflected form the folds multiply by: x^n mod P
// (P = 0x104C11DB7), its 32 bits mirrored, shifted left by one because the
// carry-less product of two mirrored operands comes out one bit short.
// Folding a 128-bit lane d bits ahead takes n = d + 32 for its low half
// and n = d - 32 for its high half (Gopal et al., "Fast CRC Computation for
// Generic Polynomials Using PCLMULQDQ", Intel 2009). consteval: a
// thousand-step loop left to run time would cost more than the CRC of a
// few kilobytes.
consteval uint64_t fold_constant(unsigned n) noexcept {
    uint64_t r = 1;
    for (unsigned i = 0; i < n; ++i) {
        r <<= 1;
        if ((r >> 32) & 1) r ^= 0x104C11DB7u;
    }
    uint64_t mirrored = 0;
    for (unsigned b = 0; b < 32; ++b) {
        if ((r >> b) & 1) mirrored |= uint64_t{1} << (31 - b);
    }
    return mirrored << 1;
}

// The paper's table for 64-byte and 16-byte folds, and the 64-bit step of
// the final reduction, come out of the same derivation.
static_assert(fold_constant(512 + 32) == 0x154442bd4 && fold_constant(512 - 32) == 0x1c6e41596);
static_assert(fold_constant(128 + 32) == 0x1751997d0 && fold_constant(128 - 32) == 0x0ccaa009e);
static_assert(fold_constant(64) == 0x163cd6124);

VORNA_CRC_TARGET inline __m128i load16(const uint8_t* p) noexcept {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// Lane `x` folded d bits ahead, `k` = {low: fold_constant(d + 32), high:
// fold_constant(d - 32)}, and added to the input lane that sits there.
VORNA_CRC_TARGET inline __m128i fold(__m128i x, __m128i k, __m128i next) noexcept {
    const __m128i lo = _mm_clmulepi64_si128(x, k, 0x00);
    const __m128i hi = _mm_clmulepi64_si128(x, k, 0x11);
    return _mm_xor_si128(_mm_xor_si128(hi, lo), next);
}

// {low: fold_constant(D + 32), high: fold_constant(D - 32)}: folds a lane
// D bits ahead.
template <unsigned D>
VORNA_CRC_TARGET inline __m128i fold_constants() noexcept {
    constexpr auto lo = static_cast<long long>(fold_constant(D + 32));
    constexpr auto hi = static_cast<long long>(fold_constant(D - 32));
    return _mm_set_epi64x(hi, lo);
}

// `x` is the remainder so far of every byte before `data`: folds in the
// whole 16-byte steps of the rest, reduces 128 bits to 64 and then (Barrett)
// to the 32-bit register, and ends the last size % 16 bytes through the
// sliced tables. Returns the final CRC.
VORNA_CRC_TARGET inline uint32_t finish_lane(__m128i x1, const uint8_t* data,
                                             size_t size) noexcept {
    const __m128i k3k4 = fold_constants<128>();
    constexpr auto k5 = static_cast<long long>(fold_constant(64));
    const __m128i k5k0 = _mm_set_epi64x(0, k5);
    const __m128i poly = _mm_set_epi64x(0x01f7011641, 0x01db710641);
    const __m128i low32 = _mm_setr_epi32(~0, 0, ~0, 0);
    for (; size >= 16; data += 16, size -= 16) x1 = fold(x1, k3k4, load16(data));

    // 128 bits to 64.
    __m128i t = _mm_clmulepi64_si128(x1, k3k4, 0x10);
    x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), t);
    t = _mm_srli_si128(x1, 4);
    x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, low32), k5k0, 0x00), t);
    // Barrett reduction to 32 bits.
    t = _mm_clmulepi64_si128(_mm_and_si128(x1, low32), poly, 0x10);
    t = _mm_clmulepi64_si128(_mm_and_si128(t, low32), poly, 0x00);
    x1 = _mm_xor_si128(x1, t);
    const uint32_t crc = static_cast<uint32_t>(_mm_extract_epi32(x1, 1));
    return update_sliced(crc, data, size) ^ 0xFFFFFFFFu;
}

}  // namespace vorna::crc32_detail
