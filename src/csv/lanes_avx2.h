#pragma once
// Bit masks of three bytes over a 64-byte block, AVX2: two 32-byte compares
// per byte. Shared by the vector loops that step through blocks by their
// masks (record splitter, row scanner).
#include <immintrin.h>

#include <cstdint>
#include <cstring>

#define VORNA_AVX2_TARGET __attribute__((target("avx2")))

namespace vorna::avx2 {

struct Lanes {
    struct Needles {
        __m256i delim, quote, third;
        bool has_third;
    };
    // The third byte is the escape byte for the splitter, the line feed for
    // the row scanner; 0 means none (its mask stays 0).
    VORNA_AVX2_TARGET static Needles needles(char delim, char quote, char third) noexcept {
        return {_mm256_set1_epi8(delim), _mm256_set1_epi8(quote), _mm256_set1_epi8(third),
                third != 0};
    }
    VORNA_AVX2_TARGET static uint64_t mask(__m256i lo, __m256i hi, __m256i needle) noexcept {
        const uint64_t a = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(lo, needle)));
        const uint64_t b = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(hi, needle)));
        return a | (b << 32);
    }
    // Bit j set when byte data[base + j] (base + j < len) is that byte: no
    // bit at or past len, no read outside [data, data + len).
    VORNA_AVX2_TARGET static void block_masks(const char* data, uint64_t base, uint64_t len,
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
};

}  // namespace vorna::avx2
