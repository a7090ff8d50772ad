// FNV-1a of up to 32 texts at once: four vectors of eight 64-bit lanes, one
// byte of every text per step. Four chains, because the 64-bit multiply
// takes as long as four steps' other work.
// GCC 12 warns inside its own shift intrinsics (an "undefined" source
// vector that the full mask never reads).
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>

#include "core/byte_words.h"
#include "simd/sketch_text_batch.h"
#include "simd/target.h"

namespace vorna {

namespace {

#define VORNA_SIMD_TARGET VORNA_TARGET_AVX512DQ

constexpr uint64_t kOffsetBasis = 0xcbf29ce484222325ULL;
constexpr uint64_t kPrime = 0x100000001b3ULL;
constexpr size_t kVectors = SketchTextBatch::kSize / 8;

// The text's bytes from its last multiple of 8 on, as the low bytes of a
// word, read without touching anything outside the text.
inline uint64_t tail_word(const char* p, uint64_t n) noexcept {
    const uint64_t r = n & 7;
    if (r == 0) return 0;
    // Past eight bytes, the last eight shifted down; else the text itself.
    return n >= 8 ? load8(p + n - 8) >> (8 * (8 - r)) : load_low(p, r);
}

}  // namespace

VORNA_SIMD_TARGET void hash_texts_avx512(const char* const* texts, const uint64_t* lengths,
                                         size_t count, uint64_t* hashes) noexcept {
    alignas(64) uint64_t len[SketchTextBatch::kSize] = {};
    alignas(64) uint64_t addr[SketchTextBatch::kSize] = {};
    alignas(64) uint64_t tail[SketchTextBatch::kSize] = {};
    uint64_t longest = 0;
    for (size_t k = 0; k < count; ++k) {
        len[k] = lengths[k];
        addr[k] = reinterpret_cast<uint64_t>(texts[k]);
        tail[k] = tail_word(texts[k], lengths[k]);
        if (len[k] > longest) longest = len[k];
    }
    __m512i lanes_len[kVectors], lanes_addr[kVectors], lanes_tail[kVectors], f[kVectors];
    for (size_t v = 0; v < kVectors; ++v) {
        lanes_len[v] = _mm512_load_si512(len + 8 * v);
        lanes_addr[v] = _mm512_load_si512(addr + 8 * v);
        lanes_tail[v] = _mm512_load_si512(tail + 8 * v);
        f[v] = _mm512_set1_epi64(static_cast<long long>(kOffsetBasis));
    }
    const __m512i prime = _mm512_set1_epi64(static_cast<long long>(kPrime));
    const __m512i low_byte = _mm512_set1_epi64(0xff);
    for (uint64_t i = 0; i < longest; i += 8) {
        // Whole words where the text has 8 more bytes, else the tail word.
        const __m512i past_word = _mm512_set1_epi64(static_cast<long long>(i + 8));
        const __m512i at = _mm512_set1_epi64(static_cast<long long>(i));
        __m512i w[kVectors];
        for (size_t v = 0; v < kVectors; ++v) {
            const __mmask8 whole = _mm512_cmpge_epu64_mask(lanes_len[v], past_word);
            w[v] = _mm512_mask_i64gather_epi64(lanes_tail[v], whole,
                                               _mm512_add_epi64(lanes_addr[v], at), nullptr, 1);
        }
        const uint64_t steps = longest - i < 8 ? longest - i : 8;
        for (uint64_t j = 0; j < steps; ++j) {
            const __m512i pos = _mm512_set1_epi64(static_cast<long long>(i + j));
            for (size_t v = 0; v < kVectors; ++v) {
                const __mmask8 live = _mm512_cmpgt_epu64_mask(lanes_len[v], pos);
                const __m512i x = _mm512_xor_si512(f[v], _mm512_and_si512(w[v], low_byte));
                f[v] = _mm512_mask_mullo_epi64(f[v], live, x, prime);
                w[v] = _mm512_srli_epi64(w[v], 8);
            }
        }
    }
    alignas(64) uint64_t out[SketchTextBatch::kSize];
    for (size_t v = 0; v < kVectors; ++v) _mm512_store_si512(out + 8 * v, f[v]);
    for (size_t k = 0; k < count; ++k) hashes[k] = fmix64(out[k]);
}

}  // namespace vorna
