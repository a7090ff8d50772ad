// CRC-32 by folding: four 128-bit lanes of the running remainder are each
// multiplied (carry-less) by x^(512+64) and x^512 mod P and added to the
// next 64 input bytes, then folded into one lane, reduced to 64 bits and
// Barrett-reduced to 32 (Gopal et al., "Fast CRC Computation for Generic
// Polynomials Using PCLMULQDQ", Intel 2009; the constants are its
// bit-reflected ones for P = 0x04C11DB7). Bytes past the last whole 16
// go through the sliced tables.
#include <immintrin.h>

#include "simd/crc32.h"

namespace vorna {

#define VORNA_CRC_TARGET __attribute__((target("pclmul,sse4.1")))

namespace {

VORNA_CRC_TARGET inline __m128i load16(const uint8_t* p) noexcept {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// x times the two halves of k, added to the next 16 bytes.
VORNA_CRC_TARGET inline __m128i fold(__m128i x, __m128i k, __m128i next) noexcept {
    const __m128i lo = _mm_clmulepi64_si128(x, k, 0x00);
    const __m128i hi = _mm_clmulepi64_si128(x, k, 0x11);
    return _mm_xor_si128(_mm_xor_si128(hi, lo), next);
}

}  // namespace

VORNA_CRC_TARGET uint32_t crc32_pclmul(const uint8_t* data, size_t size) noexcept {
    uint32_t crc = 0xFFFFFFFFu;
    if (size < 64) return crc32_detail::update_sliced(crc, data, size) ^ 0xFFFFFFFFu;
    const __m128i k1k2 = _mm_set_epi64x(0x01c6e41596, 0x0154442bd4);
    const __m128i k3k4 = _mm_set_epi64x(0x00ccaa009e, 0x01751997d0);
    const __m128i k5k0 = _mm_set_epi64x(0, 0x0163cd6124);
    const __m128i poly = _mm_set_epi64x(0x01f7011641, 0x01db710641);
    const __m128i low32 = _mm_setr_epi32(~0, 0, ~0, 0);

    __m128i x1 = _mm_xor_si128(load16(data), _mm_cvtsi32_si128(static_cast<int>(crc)));
    __m128i x2 = load16(data + 16), x3 = load16(data + 32), x4 = load16(data + 48);
    data += 64;
    size -= 64;
    for (; size >= 64; data += 64, size -= 64) {
        x1 = fold(x1, k1k2, load16(data));
        x2 = fold(x2, k1k2, load16(data + 16));
        x3 = fold(x3, k1k2, load16(data + 32));
        x4 = fold(x4, k1k2, load16(data + 48));
    }
    x1 = fold(x1, k3k4, x2);
    x1 = fold(x1, k3k4, x3);
    x1 = fold(x1, k3k4, x4);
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
    crc = static_cast<uint32_t>(_mm_extract_epi32(x1, 1));
    return crc32_detail::update_sliced(crc, data, size) ^ 0xFFFFFFFFu;
}

}  // namespace vorna
