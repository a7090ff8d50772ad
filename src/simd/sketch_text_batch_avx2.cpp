// FNV-1a of up to 32 texts at once under AVX2: eight vectors of four 64-bit
// lanes, one byte of every text per step. AVX2 has no 64-bit lane multiply;
// the FNV prime 2^40 + 0x1b3 makes one cheap: x * prime = x * 0x1b3 +
// (x << 40), and x * 0x1b3 is two 32 x 32 -> 64-bit multiplies of x's
// halves. Eight independent chains hide the multiplies' latency.
#include <immintrin.h>

#include "core/byte_words.h"
#include "simd/sketch_text_batch.h"
#include "simd/target.h"

namespace vorna {

namespace {

#define VORNA_SIMD_TARGET VORNA_TARGET_AVX2

constexpr uint64_t kOffsetBasis = 0xcbf29ce484222325ULL;
constexpr uint64_t kPrimeLow = 0x1b3;  // the prime less 2^40
constexpr size_t kLanes = 4;
constexpr size_t kVectors = SketchTextBatch::kSize / kLanes;

// The text's bytes from its last multiple of 8 on, as the low bytes of a
// word, read without touching anything outside the text.
inline uint64_t tail_word(const char* p, uint64_t n) noexcept {
    const uint64_t r = n & 7;
    if (r == 0) return 0;
    // Past eight bytes, the last eight shifted down; else the text itself.
    return n >= 8 ? load8(p + n - 8) >> (8 * (8 - r)) : load_low(p, r);
}

// x * 0x100000001b3 modulo 2^64, per lane.
VORNA_SIMD_TARGET inline __m256i times_prime(__m256i x, __m256i low) noexcept {
    const __m256i a = _mm256_mul_epu32(x, low);
    const __m256i b = _mm256_slli_epi64(_mm256_mul_epu32(_mm256_srli_epi64(x, 32), low), 32);
    return _mm256_add_epi64(_mm256_add_epi64(a, b), _mm256_slli_epi64(x, 40));
}

}  // namespace

VORNA_SIMD_TARGET void hash_texts_avx2(const char* const* texts, const uint64_t* lengths,
                                       size_t count, uint64_t* hashes) noexcept {
    alignas(32) uint64_t len[SketchTextBatch::kSize] = {};
    alignas(32) uint64_t addr[SketchTextBatch::kSize] = {};
    alignas(32) uint64_t tail[SketchTextBatch::kSize] = {};
    uint64_t longest = 0;
    for (size_t k = 0; k < count; ++k) {
        len[k] = lengths[k];
        addr[k] = reinterpret_cast<uint64_t>(texts[k]);
        tail[k] = tail_word(texts[k], lengths[k]);
        if (len[k] > longest) longest = len[k];
    }
    // Lengths are far below 2^63, so the signed compares below order them.
    __m256i lanes_len[kVectors], lanes_addr[kVectors], lanes_tail[kVectors], f[kVectors];
    for (size_t v = 0; v < kVectors; ++v) {
        lanes_len[v] = _mm256_load_si256(reinterpret_cast<const __m256i*>(len + kLanes * v));
        lanes_addr[v] = _mm256_load_si256(reinterpret_cast<const __m256i*>(addr + kLanes * v));
        lanes_tail[v] = _mm256_load_si256(reinterpret_cast<const __m256i*>(tail + kLanes * v));
        f[v] = _mm256_set1_epi64x(static_cast<long long>(kOffsetBasis));
    }
    const __m256i low = _mm256_set1_epi64x(static_cast<long long>(kPrimeLow));
    const __m256i low_byte = _mm256_set1_epi64x(0xff);
    for (uint64_t i = 0; i < longest; i += 8) {
        // Whole words where the text has 8 more bytes, else the tail word.
        const __m256i before_word_end = _mm256_set1_epi64x(static_cast<long long>(i + 7));
        const __m256i at = _mm256_set1_epi64x(static_cast<long long>(i));
        __m256i w[kVectors];
        for (size_t v = 0; v < kVectors; ++v) {
            const __m256i whole = _mm256_cmpgt_epi64(lanes_len[v], before_word_end);
            w[v] = _mm256_mask_i64gather_epi64(lanes_tail[v], nullptr,
                                               _mm256_add_epi64(lanes_addr[v], at), whole, 1);
        }
        const uint64_t steps = longest - i < 8 ? longest - i : 8;
        for (uint64_t j = 0; j < steps; ++j) {
            const __m256i pos = _mm256_set1_epi64x(static_cast<long long>(i + j));
            for (size_t v = 0; v < kVectors; ++v) {
                const __m256i live = _mm256_cmpgt_epi64(lanes_len[v], pos);
                const __m256i x = _mm256_xor_si256(f[v], _mm256_and_si256(w[v], low_byte));
                f[v] = _mm256_blendv_epi8(f[v], times_prime(x, low), live);
                w[v] = _mm256_srli_epi64(w[v], 8);
            }
        }
    }
    alignas(32) uint64_t out[SketchTextBatch::kSize];
    for (size_t v = 0; v < kVectors; ++v)
        _mm256_store_si256(reinterpret_cast<__m256i*>(out + kLanes * v), f[v]);
    for (size_t k = 0; k < count; ++k) hashes[k] = fmix64(out[k]);
}

}  // namespace vorna
