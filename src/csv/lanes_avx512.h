#pragma once
// Bit masks of three bytes over a 64-byte block, AVX-512F and BW: one
// compare per byte. Shared by the vector loops that step through blocks by
// their masks (record splitter, row scanner).
#include <immintrin.h>

#include <cstdint>

#define VORNA_AVX512_TARGET __attribute__((target("avx512f,avx512bw")))

namespace vorna::avx512 {

struct Lanes {
    struct Needles {
        __m512i delim, quote, third;
        bool has_third;
    };
    // The third byte is the escape byte for the splitter, the line feed for
    // the row scanner; 0 means none (its mask stays 0).
    VORNA_AVX512_TARGET static Needles needles(char delim, char quote, char third) noexcept {
        return {_mm512_set1_epi8(delim), _mm512_set1_epi8(quote), _mm512_set1_epi8(third),
                third != 0};
    }
    // Bit j set when byte data[base + j] (base + j < len) is that byte: no
    // bit at or past len, no read outside [data, data + len).
    VORNA_AVX512_TARGET static void block_masks(const char* data, uint64_t base, uint64_t len,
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
