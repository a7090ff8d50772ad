// AVX2 record splitter: two 32-byte compares per 64-byte block.
#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "csv/record_split_variants.h"

namespace vorna {
namespace {

// Lets a function use AVX2 intrinsics even when the file is built for a plainer processor. It
// checks nothing at run time, so the caller must know that the processor has AVX2.
#define VORNA_SIMD_TARGET __attribute__((target("avx2")))

// The AVX2 part of the splitter, defined ahead of the shared block code included below. The
// unnamed namespace keeps it apart from the AVX-512 file's type of the same name.
struct Lanes {
    struct Needles {
        __m256i delim, quote, escape;
        bool has_escape;
    };
    VORNA_SIMD_TARGET static Needles needles(char delim, char quote, char escape) noexcept {
        return {_mm256_set1_epi8(delim), _mm256_set1_epi8(quote), _mm256_set1_epi8(escape),
                escape != 0};
    }
    // Bit i of the result stands for byte i of the 64. The casts to uint32_t matter: movemask
    // returns an int, and a match in byte 31 would make it negative and fill the upper 32 bits
    // with ones when widened.
    VORNA_SIMD_TARGET static uint64_t mask(__m256i lo, __m256i hi, __m256i needle) noexcept {
        const uint64_t a = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(lo, needle)));
        const uint64_t b = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(hi, needle)));
        return a | (b << 32);
    }
    // Bit 0 of each mask is the byte at base. base must be below len: at base == len in a record
    // of 64 bytes or more, the shift would be 64, which is undefined.
    VORNA_SIMD_TARGET static void block_masks(const char* data, uint64_t base, uint64_t len,
                                              const Needles& n, uint64_t& delims,
                                              uint64_t& quotes, uint64_t& escapes) noexcept {
        const uint64_t avail = len - base;
        const char* p = data + base;
        unsigned shift = 0;
        alignas(32) char tail[64];
        if (avail < 64) {
            // For len 100 and base 64, avail is 36, shift is 28 and the load starts at byte 36.
            // Byte 64 then lands on bit 28, and the right shift brings it to bit 0.
            if (len >= 64) {
                // The record's last partial block: the 64 bytes ending at the
                // record's end, shifted into place (nothing past it is read:
                // the record may end the mapping).
                shift = static_cast<unsigned>(64 - avail);
                p = data + len - 64;
            } else {
                std::memcpy(tail, p, avail);
                // A record under 64 bytes has no earlier bytes to borrow, so it is copied and
                // padded. A zero delimiter or quote would match the padding, but valid clears
                // those bits.
                std::memset(tail + avail, 0, 64 - avail);
                p = tail;
            }
        }
        const __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        const __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
        // A full block is handled apart because shifting a 64-bit value by 64 is undefined.
        const uint64_t valid = avail >= 64 ? ~uint64_t{0} : (uint64_t{1} << avail) - 1;
        delims = (mask(lo, hi, n.delim) >> shift) & valid;
        quotes = (mask(lo, hi, n.quote) >> shift) & valid;
        // Escape 0 means no escape character; without this test, NUL bytes in the record would
        // count as escapes.
        escapes = n.has_escape ? (mask(lo, hi, n.escape) >> shift) & valid : 0;
    }
};

#include "csv/record_split_blocks.inl"

}  // namespace

VORNA_SIMD_TARGET void split_record_avx2(const char* data, size_t len, char delimiter, char quote,
                                         char escape, std::vector<std::string_view>& fields,
                                         std::string& buffer) {
    split_record_in_blocks(data, len, delimiter, quote, escape, fields, buffer);
}

}  // namespace vorna
