// AVX-512 (F and BW) byte scanners: 64-byte compares straight into masks.
#include <immintrin.h>

#include <cstdint>

#include "csv/line_cuts.h"
#include "csv/prefix_xor.h"
#include "csv/special_byte.h"

namespace vorna {
namespace {

// Turns 64 bytes at a time into 64-bit masks, one bit per byte, for block scanners that look for
// special bytes or plan line cuts. Lanes supplies the vector width, the needle vectors and the
// mask functions; the two exported functions at the end enter the scanners. The target attribute
// enables AVX-512 for the marked functions alone, so a caller must know that the processor has F
// and BW before entering them.
#define VORNA_SIMD_TARGET __attribute__((target("avx512f,avx512bw")))

struct Lanes {
    static constexpr uint64_t kWidth = 64;
    static constexpr uint64_t kPrefetch = 512;

    struct Needles {
        __m512i delim, quote, feed, ret;
    };
    VORNA_SIMD_TARGET static Needles needles(char delim, char quote) noexcept {
        return {_mm512_set1_epi8(delim), _mm512_set1_epi8(quote), _mm512_set1_epi8('\n'),
                _mm512_set1_epi8('\r')};
    }
    // Bit i stands for p[i]: with a comma as delimiter, text starting "ab,c" and a line feed sets
    // bits 2 and 4. The load needs no alignment, but all 64 bytes from p must be readable.
    VORNA_SIMD_TARGET static uint64_t special_mask(const char* p, const Needles& n) noexcept {
        const __m512i v = _mm512_loadu_si512(p);
        return _mm512_cmpeq_epi8_mask(v, n.delim) | _mm512_cmpeq_epi8_mask(v, n.quote) |
               _mm512_cmpeq_epi8_mask(v, n.feed) | _mm512_cmpeq_epi8_mask(v, n.ret);
    }

    struct PlanNeedles {
        __m512i quote, escape, feed;
    };
    VORNA_SIMD_TARGET static PlanNeedles plan_needles(char quote, char escape) noexcept {
        return {_mm512_set1_epi8(quote), _mm512_set1_epi8(escape), _mm512_set1_epi8('\n')};
    }
    // The masks stay separate because a quote and a line feed mean different things to a planner.
    // If quote and escape are the same character, both masks carry the same bits.
    VORNA_SIMD_TARGET static void plan_masks(const char* p, const PlanNeedles& n, uint64_t& quotes,
                                             uint64_t& escapes, uint64_t& feeds) noexcept {
        const __m512i v = _mm512_loadu_si512(p);
        quotes = _mm512_cmpeq_epi8_mask(v, n.quote);
        escapes = _mm512_cmpeq_epi8_mask(v, n.escape);
        feeds = _mm512_cmpeq_epi8_mask(v, n.feed);
    }
};

#include "csv/byte_scan_blocks.inl"

}  // namespace

// Inputs shorter than 64 bytes go to the AVX2 variant (every processor with
// AVX-512BW has AVX2).
VORNA_SIMD_TARGET uint64_t find_special_byte_avx512(const char* data, uint64_t len, uint64_t pos,
                                                    char delim, char quote) noexcept {
    bool found = false;
    // pos is overwritten even when nothing is found, so the AVX2 variant goes on from the position
    // returned here, not from the caller's.
    pos = find_special_in_blocks(data, len, pos, delim, quote, found);
    return found ? pos : find_special_byte_avx2(data, len, pos, delim, quote);
}

VORNA_SIMD_TARGET int32_t find_line_cuts_avx512(const char* data, uint64_t len, uint64_t step,
                                                int32_t threads, char quote, char escape,
                                                uint64_t* cuts) noexcept {
    return find_line_cuts_in_blocks(data, len, step, threads, quote, escape, cuts);
}

}  // namespace vorna
