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
};

}  // namespace vorna::avx512
