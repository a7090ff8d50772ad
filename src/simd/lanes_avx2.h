#pragma once
// The AVX2 lanes of every vector kernel: byte compares into bit masks, two
// 32-byte compares per 64-byte block. The kernels' shared bodies (the
// *_blocks.inl files) are written against this and lanes_avx512.h.
#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "simd/target.h"

namespace vorna::avx2 {

struct Lanes {
    // find_special_byte: the first of four bytes, 32 bytes per step.
    static constexpr uint64_t kSpecialWidth = 32;
    static constexpr uint64_t kSpecialPrefetch = 256;
    struct SpecialNeedles {
        __m256i delim, quote, feed, ret;
    };
    VORNA_TARGET_AVX2 static SpecialNeedles special_needles(char delim, char quote) noexcept {
        return {_mm256_set1_epi8(delim), _mm256_set1_epi8(quote), _mm256_set1_epi8('\n'),
                _mm256_set1_epi8('\r')};
    }
    // kSpecialWidth bytes at p.
    VORNA_TARGET_AVX2 static uint64_t special_mask(const char* p,
                                                   const SpecialNeedles& n) noexcept {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        const __m256i fields =
            _mm256_or_si256(_mm256_cmpeq_epi8(v, n.delim), _mm256_cmpeq_epi8(v, n.quote));
        const __m256i lines =
            _mm256_or_si256(_mm256_cmpeq_epi8(v, n.feed), _mm256_cmpeq_epi8(v, n.ret));
        const __m256i hits = _mm256_or_si256(fields, lines);
        return static_cast<uint32_t>(_mm256_movemask_epi8(hits));
    }

    // The chunk plan's line cuts: quote, escape and line feed bytes of the
    // whole 64 bytes at p.
    struct PlanNeedles {
        __m256i quote, escape, feed;
    };
    VORNA_TARGET_AVX2 static PlanNeedles plan_needles(char quote, char escape) noexcept {
        return {_mm256_set1_epi8(quote), _mm256_set1_epi8(escape), _mm256_set1_epi8('\n')};
    }
    VORNA_TARGET_AVX2 static void plan_masks(const char* p, const PlanNeedles& n, uint64_t& quotes,
                                             uint64_t& escapes, uint64_t& feeds) noexcept {
        const __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        const __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
        quotes = mask(lo, hi, n.quote);
        escapes = mask(lo, hi, n.escape);
        feeds = mask(lo, hi, n.feed);
    }

    // The record splitter and the row scanner: three bytes of a block that
    // may end the data.
    struct Needles {
        __m256i delim, quote, third;
        bool has_third;
    };
    // The third byte is the escape byte for the splitter, the line feed for
    // the row scanner; 0 means none (its mask stays 0).
    VORNA_TARGET_AVX2 static Needles needles(char delim, char quote, char third) noexcept {
        return {_mm256_set1_epi8(delim), _mm256_set1_epi8(quote), _mm256_set1_epi8(third),
                third != 0};
    }
    VORNA_TARGET_AVX2 static uint64_t mask(__m256i lo, __m256i hi, __m256i needle) noexcept {
        const uint64_t a = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(lo, needle)));
        const uint64_t b = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(hi, needle)));
        return a | (b << 32);
    }
    // Bit j set when byte data[base + j] (base + j < len) is that byte: no
    // bit at or past len, no read outside [data, data + len).
    VORNA_TARGET_AVX2 static void block_masks(const char* data, uint64_t base, uint64_t len,
                                              const Needles& n, uint64_t& delims,
                                              uint64_t& quotes, uint64_t& thirds) noexcept {
        const uint64_t avail = len - base;
        const char* p = data + base;
        unsigned shift = 0;
        alignas(32) char tail[64];
        if (avail < 64) {
            if (len >= 64) {
                // The last partial block: the 64 bytes ending at len, shifted
                // into place (nothing past len is read: it may end the
                // mapping).
                shift = static_cast<unsigned>(64 - avail);
                p = data + len - 64;
            } else {
                std::memcpy(tail, p, avail);
                std::memset(tail + avail, 0, 64 - avail);
                p = tail;
            }
        }
        const __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        const __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
        const uint64_t valid = avail >= 64 ? ~uint64_t{0} : (uint64_t{1} << avail) - 1;
        delims = (mask(lo, hi, n.delim) >> shift) & valid;
        quotes = (mask(lo, hi, n.quote) >> shift) & valid;
        thirds = n.has_third ? (mask(lo, hi, n.third) >> shift) & valid : 0;
    }

    // The UTF-8 check (utf8_prefix_blocks.inl): 32-byte vectors.
    using U8 = __m256i;
    static constexpr uint64_t kU8Bytes = 32;
    VORNA_TARGET_AVX2 static U8 u8_load(const char* p) noexcept {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    }
    VORNA_TARGET_AVX2 static U8 u8_splat(uint8_t b) noexcept {
        return _mm256_set1_epi8(static_cast<char>(b));
    }
    // A 16-entry table in both 128-bit halves, for u8_lookup.
    VORNA_TARGET_AVX2 static U8 u8_table(const uint8_t (&t)[16]) noexcept {
        return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(t)));
    }
    // table[i] for each byte i of 0..15.
    VORNA_TARGET_AVX2 static U8 u8_lookup(U8 table, U8 i) noexcept {
        return _mm256_shuffle_epi8(table, i);
    }
    VORNA_TARGET_AVX2 static U8 u8_shr4(U8 v) noexcept { return _mm256_srli_epi16(v, 4); }
    VORNA_TARGET_AVX2 static U8 u8_and(U8 a, U8 b) noexcept { return _mm256_and_si256(a, b); }
    VORNA_TARGET_AVX2 static U8 u8_or(U8 a, U8 b) noexcept { return _mm256_or_si256(a, b); }
    VORNA_TARGET_AVX2 static U8 u8_xor(U8 a, U8 b) noexcept { return _mm256_xor_si256(a, b); }
    // Unsigned bytes, saturating at 0.
    VORNA_TARGET_AVX2 static U8 u8_subs(U8 a, U8 b) noexcept { return _mm256_subs_epu8(a, b); }
    // `v` moved up by N bytes, the last N bytes of `before` in front.
    VORNA_TARGET_AVX2 static U8 u8_prev1(U8 v, U8 before) noexcept {
        return _mm256_alignr_epi8(v, _mm256_permute2x128_si256(before, v, 0x21), 15);
    }
    VORNA_TARGET_AVX2 static U8 u8_prev2(U8 v, U8 before) noexcept {
        return _mm256_alignr_epi8(v, _mm256_permute2x128_si256(before, v, 0x21), 14);
    }
    VORNA_TARGET_AVX2 static U8 u8_prev3(U8 v, U8 before) noexcept {
        return _mm256_alignr_epi8(v, _mm256_permute2x128_si256(before, v, 0x21), 13);
    }
    VORNA_TARGET_AVX2 static bool u8_ascii(U8 v) noexcept { return _mm256_movemask_epi8(v) == 0; }
    VORNA_TARGET_AVX2 static bool u8_nonzero(U8 v) noexcept { return !_mm256_testz_si256(v, v); }
};

}  // namespace vorna::avx2
