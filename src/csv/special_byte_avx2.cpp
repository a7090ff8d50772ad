// AVX2 byte scanners: 32-byte compares, two per 64-byte plan block.
#include <immintrin.h>

#include <cstdint>

#include "csv/line_cuts.h"
#include "csv/prefix_xor.h"
#include "csv/special_byte.h"

namespace vorna {
namespace {

#define VORNA_SIMD_TARGET __attribute__((target("avx2")))

// Vector steps for two scans: special_mask looks at 32 bytes for the field scan, plan_masks at 64
// for the line cuts. Both number their bits from the lowest address, so the lowest set bit is the
// first match.
struct Lanes {
    static constexpr uint64_t kWidth = 32;
    static constexpr uint64_t kPrefetch = 256;

    struct Needles {
        __m256i delim, quote, feed, ret;
    };
    VORNA_SIMD_TARGET static Needles needles(char delim, char quote) noexcept {
        return {_mm256_set1_epi8(delim), _mm256_set1_epi8(quote), _mm256_set1_epi8('\n'),
                _mm256_set1_epi8('\r')};
    }
    // Always reads 32 bytes from p, aligned or not, so that many must be readable. The four
    // compares are merged: the mask tells where a special byte is, not which one.
    VORNA_SIMD_TARGET static uint64_t special_mask(const char* p, const Needles& n) noexcept {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        const __m256i fields =
            _mm256_or_si256(_mm256_cmpeq_epi8(v, n.delim), _mm256_cmpeq_epi8(v, n.quote));
        const __m256i lines =
            _mm256_or_si256(_mm256_cmpeq_epi8(v, n.feed), _mm256_cmpeq_epi8(v, n.ret));
        const __m256i hits = _mm256_or_si256(fields, lines);
        // The cast keeps the upper 32 bits zero; a hit in byte 31 would otherwise be sign-extended
        // into them.
        return static_cast<uint32_t>(_mm256_movemask_epi8(hits));
    }

    struct PlanNeedles {
        __m256i quote, escape, feed;
    };
    // The escape needle is made even for escape 0, and plan_masks then marks NUL bytes in escapes.
    // That mask has meaning only when an escape character is set.
    VORNA_SIMD_TARGET static PlanNeedles plan_needles(char quote, char escape) noexcept {
        return {_mm256_set1_epi8(quote), _mm256_set1_epi8(escape), _mm256_set1_epi8('\n')};
    }
    VORNA_SIMD_TARGET static uint64_t half_mask(__m256i v, __m256i needle) noexcept {
        return static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, needle)));
    }
    // Needs 64 readable bytes at p, with no handling of a shorter tail. Quotes, escapes and feeds
    // stay in separate masks because a line feed counts as a cut only outside quotes.
    VORNA_SIMD_TARGET static void plan_masks(const char* p, const PlanNeedles& n, uint64_t& quotes,
                                             uint64_t& escapes, uint64_t& feeds) noexcept {
        const __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        const __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
        // The second half moves up by 32: a quote in byte 40 is bit 8 of hi and becomes bit 40.
        quotes = half_mask(lo, n.quote) | (half_mask(hi, n.quote) << 32);
        escapes = half_mask(lo, n.escape) | (half_mask(hi, n.escape) << 32);
        feeds = half_mask(lo, n.feed) | (half_mask(hi, n.feed) << 32);
    }
};

#include "csv/byte_scan_blocks.inl"

}  // namespace

VORNA_SIMD_TARGET uint64_t find_special_byte_avx2(const char* data, uint64_t len, uint64_t pos,
                                                  char delim, char quote) noexcept {
    bool found = false;
    pos = find_special_in_blocks(data, len, pos, delim, quote, found);
    // Without a hit, pos is where the block scan stopped, and the scalar loop goes on from there
    // to len. The result is thus the same index the scalar version gives.
    return found ? pos : find_special_byte_scalar(data, len, pos, delim, quote);
}

VORNA_SIMD_TARGET int32_t find_line_cuts_avx2(const char* data, uint64_t len, uint64_t step,
                                              int32_t threads, char quote, char escape,
                                              uint64_t* cuts) noexcept {
    return find_line_cuts_in_blocks(data, len, step, threads, quote, escape, cuts);
}

}  // namespace vorna
