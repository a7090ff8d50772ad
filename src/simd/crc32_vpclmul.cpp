// CRC-32 by folding 256-bit lanes: VEX-encoded VPCLMULQDQ multiplies both
// 128-bit halves of a ymm register at once, so four ymm accumulators take
// 128 bytes a step where the 128-bit form takes 64 with as many
// multiplies. Each 128-bit half moves 1024 bits ahead a step; the constants
// for that distance, and for the 256-bit moves that fold the accumulators
// into one, come from the same derivation as the 128-bit ones
// (crc32_fold.h). The last lane ends exactly as in the 128-bit form.
#include "simd/crc32_fold.h"

namespace vorna {

using namespace crc32_detail;

#define VORNA_CRC_TARGET_256 __attribute__((target("vpclmulqdq,avx2,pclmul,sse4.1")))

namespace {

VORNA_CRC_TARGET_256 inline __m256i load32(const uint8_t* p) noexcept {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// Both 128-bit halves folded D bits ahead: the pair for D in each.
template <unsigned D>
VORNA_CRC_TARGET_256 inline __m256i fold_constants_256() noexcept {
    constexpr auto lo = static_cast<long long>(fold_constant(D + 32));
    constexpr auto hi = static_cast<long long>(fold_constant(D - 32));
    return _mm256_set_epi64x(hi, lo, hi, lo);
}

VORNA_CRC_TARGET_256 inline __m256i fold256(__m256i x, __m256i k, __m256i next) noexcept {
    const __m256i lo = _mm256_clmulepi64_epi128(x, k, 0x00);
    const __m256i hi = _mm256_clmulepi64_epi128(x, k, 0x11);
    return _mm256_xor_si256(_mm256_xor_si256(hi, lo), next);
}

}  // namespace

VORNA_CRC_TARGET_256 uint32_t crc32_vpclmul(const uint8_t* data, size_t size) noexcept {
    // Below two steps the start-up and the folding down cost more than the
    // wider steps save.
    if (size < 256) return crc32_pclmul(data, size);
    const __m256i by_128_bytes = fold_constants_256<1024>();
    const __m256i by_32_bytes = fold_constants_256<256>();

    __m256i y1 = _mm256_xor_si256(load32(data), _mm256_setr_epi32(-1, 0, 0, 0, 0, 0, 0, 0));
    __m256i y2 = load32(data + 32), y3 = load32(data + 64), y4 = load32(data + 96);
    data += 128;
    size -= 128;
    for (; size >= 128; data += 128, size -= 128) {
        y1 = fold256(y1, by_128_bytes, load32(data));
        y2 = fold256(y2, by_128_bytes, load32(data + 32));
        y3 = fold256(y3, by_128_bytes, load32(data + 64));
        y4 = fold256(y4, by_128_bytes, load32(data + 96));
    }
    y1 = fold256(y1, by_32_bytes, y2);
    y1 = fold256(y1, by_32_bytes, y3);
    y1 = fold256(y1, by_32_bytes, y4);
    for (; size >= 32; data += 32, size -= 32) y1 = fold256(y1, by_32_bytes, load32(data));
    // The earlier half folded onto the later one.
    const __m128i x1 = fold(_mm256_castsi256_si128(y1), fold_constants<128>(),
                            _mm256_extracti128_si256(y1, 1));
    return finish_lane(x1, data, size);
}

}  // namespace vorna
