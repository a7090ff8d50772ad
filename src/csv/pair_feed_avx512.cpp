// Pair moments four pairs to a vector: lanes (2j, 2j + 1) hold pair j's two
// columns, so one instruction does for four pairs what PairRunning::step
// does for one, lane by lane with the same rounding. Two vectors are fed
// side by side so that one's division overlaps the other's.
// GCC 12 warns inside its own intrinsics (an "undefined" source vector
// that the full mask never reads).
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>

#include "csv/pair_feed.h"

namespace vorna {

namespace {

#define VORNA_SIMD_TARGET __attribute__((target("avx512f")))

constexpr size_t kVectors = 2;
constexpr size_t kPairsPerVector = 4;

struct PairLanes {
    __m512i address;  // lane 2j: pair j's x column, 2j + 1: its y column
    __mmask8 used;    // lanes of the pairs that exist
    __m512d n, means, m2, co;  // n as a double (exact below 2^53); co in the odd lanes
};

VORNA_SIMD_TARGET inline void load_lanes(const PairStream* s, size_t count, PairLanes& v) {
    alignas(64) uint64_t address[8] = {};
    alignas(64) double n[8] = {}, means[8] = {}, m2[8] = {}, co[8] = {};
    v.used = 0;
    for (size_t j = 0; j < count; ++j) {
        const PairMoments& p = *s[j].record;
        address[2 * j] = reinterpret_cast<uint64_t>(s[j].x);
        address[2 * j + 1] = reinterpret_cast<uint64_t>(s[j].y);
        n[2 * j] = n[2 * j + 1] = static_cast<double>(p.n);
        means[2 * j] = p.mean_a;
        means[2 * j + 1] = p.mean_b;
        m2[2 * j] = p.m2_a;
        m2[2 * j + 1] = p.m2_b;
        co[2 * j + 1] = p.co_moment;
        v.used = static_cast<__mmask8>(v.used | (3u << (2 * j)));
    }
    v.address = _mm512_load_si512(address);
    v.n = _mm512_load_pd(n);
    v.means = _mm512_load_pd(means);
    v.m2 = _mm512_load_pd(m2);
    v.co = _mm512_load_pd(co);
}

VORNA_SIMD_TARGET inline void store_lanes(const PairStream* s, size_t count, const PairLanes& v) {
    alignas(64) double n[8], means[8], m2[8], co[8];
    _mm512_store_pd(n, v.n);
    _mm512_store_pd(means, v.means);
    _mm512_store_pd(m2, v.m2);
    _mm512_store_pd(co, v.co);
    for (size_t j = 0; j < count; ++j) {
        PairMoments& p = *s[j].record;
        p.n = static_cast<int64_t>(n[2 * j]);
        p.mean_a = means[2 * j];
        p.mean_b = means[2 * j + 1];
        p.m2_a = m2[2 * j];
        p.m2_b = m2[2 * j + 1];
        p.co_moment = co[2 * j + 1];
    }
}

// One row for one vector: PairRunning::step in every lane whose pair has
// both numbers.
VORNA_SIMD_TARGET inline void step_lanes(PairLanes& v, __m512i offset) {
    const __m512d xy = _mm512_mask_i64gather_pd(_mm512_set1_pd(__builtin_nan("")), v.used,
                                                _mm512_add_epi64(v.address, offset), nullptr, 1);
    // Ordered with the lane's partner: both columns hold a number.
    const __mmask8 take = _mm512_cmp_pd_mask(xy, _mm512_permute_pd(xy, 0x55), _CMP_ORD_Q);
    v.n = _mm512_mask_add_pd(v.n, take, v.n, _mm512_set1_pd(1.0));
    const __m512d d = _mm512_sub_pd(xy, v.means);
    v.means = _mm512_mask_add_pd(v.means, take, v.means, _mm512_div_pd(d, v.n));
    const __m512d from_new = _mm512_sub_pd(xy, v.means);
    v.m2 = _mm512_mask_add_pd(v.m2, take, v.m2, _mm512_mul_pd(from_new, d));
    // Odd lane: the second column's deviation from its new mean times the
    // first column's from its old one.
    v.co = _mm512_mask_add_pd(v.co, static_cast<__mmask8>(take & 0xAA), v.co,
                              _mm512_mul_pd(from_new, _mm512_permute_pd(d, 0x55)));
}

}  // namespace

VORNA_SIMD_TARGET void feed_pair_streams_avx512(const PairStream* streams, size_t count,
                                                size_t rows) {
    constexpr size_t kPass = kVectors * kPairsPerVector;
    for (size_t first = 0; first < count; first += kPass) {
        const size_t in_pass = count - first < kPass ? count - first : kPass;
        PairLanes v[kVectors];
        size_t vectors = 0;
        for (size_t at = 0; at < in_pass; at += kPairsPerVector, ++vectors) {
            const size_t n = in_pass - at < kPairsPerVector ? in_pass - at : kPairsPerVector;
            load_lanes(streams + first + at, n, v[vectors]);
        }
        if (vectors == kVectors) {
            for (size_t r = 0; r < rows; ++r) {
                const __m512i offset = _mm512_set1_epi64(static_cast<long long>(r * sizeof(double)));
                step_lanes(v[0], offset);
                step_lanes(v[1], offset);
            }
        } else {
            for (size_t r = 0; r < rows; ++r)
                step_lanes(v[0], _mm512_set1_epi64(static_cast<long long>(r * sizeof(double))));
        }
        for (size_t i = 0, at = 0; i < vectors; ++i, at += kPairsPerVector) {
            const size_t n = in_pass - at < kPairsPerVector ? in_pass - at : kPairsPerVector;
            store_lanes(streams + first + at, n, v[i]);
        }
    }
}

}  // namespace vorna
