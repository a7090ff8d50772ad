// CRC-32 by folding: four 128-bit lanes of the running remainder are each
// multiplied (carry-less) by x^(512+32) and x^(512-32) mod P and added to
// the next 64 input bytes, then folded into one lane and reduced
// (crc32_fold.h). Bytes past the last whole 16 go through the sliced
// tables.
#include "simd/crc32_fold.h"

namespace vorna {

using namespace crc32_detail;

VORNA_CRC_TARGET uint32_t crc32_pclmul(const uint8_t* data, size_t size) noexcept {
    uint32_t crc = 0xFFFFFFFFu;
    if (size < 64) return update_sliced(crc, data, size) ^ 0xFFFFFFFFu;
    const __m128i k1k2 = fold_constants<512>();
    const __m128i k3k4 = fold_constants<128>();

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
    return finish_lane(x1, data, size);
}

}  // namespace vorna
