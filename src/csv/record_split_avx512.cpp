// AVX-512 record splitter: one 64-byte compare per block.
#include <immintrin.h>

#include <cstdint>

#include "csv/record_split_variants.h"

namespace vorna {
namespace {

// BW is needed beside F because the byte-wise masked load and compares belong to it.
#define VORNA_SIMD_TARGET __attribute__((target("avx512f,avx512bw")))

// Offers the same members that split_record_in_blocks gets from the AVX2 version, but a compare
// yields its 64-bit mask directly, so no halves are joined.
struct Lanes {
    struct Needles {
        __m512i delim, quote, escape;
        bool has_escape;
    };
    VORNA_SIMD_TARGET static Needles needles(char delim, char quote, char escape) noexcept {
        return {_mm512_set1_epi8(delim), _mm512_set1_epi8(quote), _mm512_set1_epi8(escape),
                escape != 0};
    }
    // A partial block needs no shift or copy here: the load starts at base itself, so bit 0 is
    // already the byte at base. With 3 bytes left, valid is binary 111 and only those three are
    // loaded.
    VORNA_SIMD_TARGET static void block_masks(const char* data, uint64_t base, uint64_t len,
                                              const Needles& n, uint64_t& delims,
                                              uint64_t& quotes, uint64_t& escapes) noexcept {
        const char* p = data + base;
        const uint64_t avail = len - base;
        // The masked load never touches bytes past avail (faults suppressed).
        const uint64_t valid = avail >= 64 ? ~uint64_t{0} : (uint64_t{1} << avail) - 1;
        const __m512i v = _mm512_maskz_loadu_epi8(valid, p);
        // Lanes left out of the load hold zero and would equal a zero needle, so each result is
        // cut to valid again.
        delims = _mm512_cmpeq_epi8_mask(v, n.delim) & valid;
        quotes = _mm512_cmpeq_epi8_mask(v, n.quote) & valid;
        // With escape 0 the needle is all zeros and would match NUL bytes in the text, hence the
        // test.
        escapes = n.has_escape ? _mm512_cmpeq_epi8_mask(v, n.escape) & valid : 0;
    }
};

#include "csv/record_split_blocks.inl"

}  // namespace

VORNA_SIMD_TARGET void split_record_avx512(const char* data, size_t len, char delimiter,
                                           char quote, char escape,
                                           std::vector<std::string_view>& fields,
                                           std::string& buffer) {
    split_record_in_blocks(data, len, delimiter, quote, escape, fields, buffer);
}

}  // namespace vorna
