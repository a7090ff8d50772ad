#pragma once
// The AVX-512 (F and BW) lanes of every vector kernel: one 64-byte compare
// straight into a mask per byte kind. The kernels' shared bodies (the
// *_blocks.inl files) are written against this and lanes_avx2.h.
#include <immintrin.h>

#include <cstdint>

#include "simd/target.h"

namespace vorna::avx512 {

struct Lanes {
    // find_special_byte: the first of four bytes, 64 bytes per step.
    static constexpr uint64_t kSpecialWidth = 64;
    static constexpr uint64_t kSpecialPrefetch = 512;
    struct SpecialNeedles {
        __m512i delim, quote, feed, ret;
    };
    VORNA_TARGET_AVX512 static SpecialNeedles special_needles(char delim, char quote) noexcept {
        return {_mm512_set1_epi8(delim), _mm512_set1_epi8(quote), _mm512_set1_epi8('\n'),
                _mm512_set1_epi8('\r')};
    }
    // kSpecialWidth bytes at p.
    VORNA_TARGET_AVX512 static uint64_t special_mask(const char* p,
                                                     const SpecialNeedles& n) noexcept {
        const __m512i v = _mm512_loadu_si512(p);
        return _mm512_cmpeq_epi8_mask(v, n.delim) | _mm512_cmpeq_epi8_mask(v, n.quote) |
               _mm512_cmpeq_epi8_mask(v, n.feed) | _mm512_cmpeq_epi8_mask(v, n.ret);
    }

    // The chunk plan's line cuts: quote, escape and line feed bytes of the
    // whole 64 bytes at p.
    struct PlanNeedles {
        __m512i quote, escape, feed;
    };
    VORNA_TARGET_AVX512 static PlanNeedles plan_needles(char quote, char escape) noexcept {
        return {_mm512_set1_epi8(quote), _mm512_set1_epi8(escape), _mm512_set1_epi8('\n')};
    }
    VORNA_TARGET_AVX512 static void plan_masks(const char* p, const PlanNeedles& n,
                                               uint64_t& quotes, uint64_t& escapes,
                                               uint64_t& feeds) noexcept {
        const __m512i v = _mm512_loadu_si512(p);
        quotes = _mm512_cmpeq_epi8_mask(v, n.quote);
        escapes = _mm512_cmpeq_epi8_mask(v, n.escape);
        feeds = _mm512_cmpeq_epi8_mask(v, n.feed);
    }

    // The record splitter and the row scanner: three bytes of a block that
    // may end the data.
    struct Needles {
        __m512i delim, quote, third;
        bool has_third;
    };
    // The third byte is the escape byte for the splitter, the line feed for
    // the row scanner; 0 means none (its mask stays 0).
    VORNA_TARGET_AVX512 static Needles needles(char delim, char quote, char third) noexcept {
        return {_mm512_set1_epi8(delim), _mm512_set1_epi8(quote), _mm512_set1_epi8(third),
                third != 0};
    }
    // Bit j set when byte data[base + j] (base + j < len) is that byte: no
    // bit at or past len, no read outside [data, data + len).
    VORNA_TARGET_AVX512 static void block_masks(const char* data, uint64_t base, uint64_t len,
                                                const Needles& n, uint64_t& delims,
                                                uint64_t& quotes, uint64_t& thirds) noexcept {
        const char* p = data + base;
        const uint64_t avail = len - base;
        // The masked load never touches bytes past avail (faults suppressed).
        const uint64_t valid = avail >= 64 ? ~uint64_t{0} : (uint64_t{1} << avail) - 1;
        const __m512i v = _mm512_maskz_loadu_epi8(valid, p);
        delims = _mm512_cmpeq_epi8_mask(v, n.delim) & valid;
        quotes = _mm512_cmpeq_epi8_mask(v, n.quote) & valid;
        thirds = n.has_third ? _mm512_cmpeq_epi8_mask(v, n.third) & valid : 0;
    }

    // The UTF-8 check (utf8_prefix_blocks.inl): 64-byte vectors.
    using U8 = __m512i;
    static constexpr uint64_t kU8Bytes = 64;
    VORNA_TARGET_AVX512 static U8 u8_load(const char* p) noexcept { return _mm512_loadu_si512(p); }
    VORNA_TARGET_AVX512 static U8 u8_splat(uint8_t b) noexcept {
        return _mm512_set1_epi8(static_cast<char>(b));
    }
    // A 16-entry table in every 128-bit quarter, for u8_lookup.
    VORNA_TARGET_AVX512 static U8 u8_table(const uint8_t (&t)[16]) noexcept {
        return _mm512_broadcast_i32x4(_mm_loadu_si128(reinterpret_cast<const __m128i*>(t)));
    }
    // table[i] for each byte i of 0..15.
    VORNA_TARGET_AVX512 static U8 u8_lookup(U8 table, U8 i) noexcept {
        return _mm512_shuffle_epi8(table, i);
    }
    VORNA_TARGET_AVX512 static U8 u8_shr4(U8 v) noexcept { return _mm512_srli_epi16(v, 4); }
    VORNA_TARGET_AVX512 static U8 u8_and(U8 a, U8 b) noexcept { return _mm512_and_si512(a, b); }
    VORNA_TARGET_AVX512 static U8 u8_or(U8 a, U8 b) noexcept { return _mm512_or_si512(a, b); }
    VORNA_TARGET_AVX512 static U8 u8_xor(U8 a, U8 b) noexcept { return _mm512_xor_si512(a, b); }
    // Unsigned bytes, saturating at 0.
    VORNA_TARGET_AVX512 static U8 u8_subs(U8 a, U8 b) noexcept { return _mm512_subs_epu8(a, b); }
    // `v` moved up by N bytes, the last N bytes of `before` in front: each
    // 128-bit quarter joined to the one below it (the last of `before` for
    // the first), then cut.
    VORNA_TARGET_AVX512 static U8 u8_below(U8 v, U8 before) noexcept {
        return _mm512_permutex2var_epi64(before, _mm512_set_epi64(13, 12, 11, 10, 9, 8, 7, 6), v);
    }
    VORNA_TARGET_AVX512 static U8 u8_prev1(U8 v, U8 before) noexcept {
        return _mm512_alignr_epi8(v, u8_below(v, before), 15);
    }
    VORNA_TARGET_AVX512 static U8 u8_prev2(U8 v, U8 before) noexcept {
        return _mm512_alignr_epi8(v, u8_below(v, before), 14);
    }
    VORNA_TARGET_AVX512 static U8 u8_prev3(U8 v, U8 before) noexcept {
        return _mm512_alignr_epi8(v, u8_below(v, before), 13);
    }
    VORNA_TARGET_AVX512 static bool u8_ascii(U8 v) noexcept { return _mm512_movepi8_mask(v) == 0; }
    VORNA_TARGET_AVX512 static bool u8_nonzero(U8 v) noexcept {
        return _mm512_test_epi8_mask(v, v) != 0;
    }
};

}  // namespace vorna::avx512
