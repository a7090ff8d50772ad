#include "core/moment_sums.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vorna {

namespace {

// Block sums run in eight interleaved lanes (value r in lane r % 8), added
// up in one fixed order at the end: the loops vectorise on any processor,
// and the result is the same whatever the vector width.
constexpr size_t kLanes = 8;

inline double add_lanes(const double (&s)[kLanes]) noexcept {
    return ((s[0] + s[1]) + (s[2] + s[3])) + ((s[4] + s[5]) + (s[6] + s[7]));
}

#if defined(__SSE2__)
// The lanes' whole groups of eight values in SSE2 registers, two lanes to a
// register: lane by lane the same operations as the plain loops, so the
// same sums. The compiler leaves the plain loops scalar (the test for a
// missing value keeps them from vectorising), and every x86-64 processor
// runs SSE2.
constexpr size_t kPairs = kLanes / 2;

struct LanePairs {
    __m128d p[kPairs];
    void load(const double (&s)[kLanes]) noexcept {
        for (size_t i = 0; i < kPairs; ++i) p[i] = _mm_loadu_pd(s + 2 * i);
    }
    void store(double (&s)[kLanes]) const noexcept {
        for (size_t i = 0; i < kPairs; ++i) _mm_storeu_pd(s + 2 * i, p[i]);
    }
};

// x where present (not NaN), else +0.0, as the plain loops' `x == x ? x : 0.0`.
inline __m128d present_or_zero(__m128d present, __m128d x) noexcept { return _mm_and_pd(present, x); }

// Calls step(i, x, present) on the values of pair i of every whole group
// of eight, `present` all ones where x is not NaN; returns the rows taken.
template <class Step>
size_t walk_groups(const double* v, size_t rows, Step&& step) noexcept {
    size_t r = 0;
    for (; r + kLanes <= rows; r += kLanes)
        for (size_t i = 0; i < kPairs; ++i) {
            const __m128d x = _mm_loadu_pd(v + r + 2 * i);
            step(i, x, _mm_cmpeq_pd(x, x));
        }
    return r;
}

size_t look_groups(const double* v, size_t rows, double (&count)[kLanes], double (&sum)[kLanes],
                   double (&top)[kLanes]) noexcept {
    LanePairs c, s, t;
    c.load(count);
    s.load(sum);
    t.load(top);
    const __m128d one = _mm_set1_pd(1.0);
    const __m128d magnitude = _mm_castsi128_pd(_mm_set1_epi64x(0x7fffffffffffffff));
    const size_t r = walk_groups(v, rows, [&](size_t i, __m128d x, __m128d present) {
        c.p[i] = _mm_add_pd(c.p[i], present_or_zero(present, one));
        s.p[i] = _mm_add_pd(s.p[i], present_or_zero(present, x));
        // a > top ? a : top, as MAXPD picks.
        t.p[i] = _mm_max_pd(present_or_zero(present, _mm_and_pd(x, magnitude)), t.p[i]);
    });
    c.store(count);
    s.store(sum);
    t.store(top);
    return r;
}

template <bool Scaled>
size_t sum_groups(const double* v, size_t rows, double f, double (&sum)[kLanes]) noexcept {
    LanePairs s;
    s.load(sum);
    const __m128d factor = _mm_set1_pd(f);
    const size_t r = walk_groups(v, rows, [&](size_t i, __m128d x, __m128d present) {
        s.p[i] = _mm_add_pd(s.p[i], present_or_zero(present, Scaled ? _mm_mul_pd(x, factor) : x));
    });
    s.store(sum);
    return r;
}

template <bool Scaled>
size_t deviation_groups(const double* v, size_t rows, double f, double c, double (&s1)[kLanes],
                        double (&s2)[kLanes], double (&s3)[kLanes], double (&s4)[kLanes]) noexcept {
    LanePairs a, b, g, h;
    a.load(s1);
    b.load(s2);
    g.load(s3);
    h.load(s4);
    const __m128d factor = _mm_set1_pd(f);
    const __m128d centre = _mm_set1_pd(c);
    const size_t r = walk_groups(v, rows, [&](size_t i, __m128d x, __m128d present) {
        const __m128d e = present_or_zero(present, _mm_sub_pd(Scaled ? _mm_mul_pd(x, factor) : x, centre));
        const __m128d e2 = _mm_mul_pd(e, e);
        a.p[i] = _mm_add_pd(a.p[i], e);
        b.p[i] = _mm_add_pd(b.p[i], e2);
        g.p[i] = _mm_add_pd(g.p[i], _mm_mul_pd(e2, e));
        h.p[i] = _mm_add_pd(h.p[i], _mm_mul_pd(e2, e2));
    });
    a.store(s1);
    b.store(s2);
    g.store(s3);
    h.store(s4);
    return r;
}
#endif

// Sum of the scaled present values.
template <bool Vector, bool Scaled>
inline double scaled_sum(const double* v, size_t rows, double f) noexcept {
    double sum[kLanes] = {};
    size_t r = 0;
#if defined(__SSE2__)
    if (Vector) r = sum_groups<Scaled>(v, rows, f, sum);
#endif
    for (; r + kLanes <= rows; r += kLanes)
        for (size_t l = 0; l < kLanes; ++l) {
            const double x = v[r + l];
            sum[l] += x == x ? (Scaled ? x * f : x) : 0.0;
        }
    for (size_t l = 0; r < rows; ++r, ++l) {
        const double x = v[r];
        sum[l] += x == x ? (Scaled ? x * f : x) : 0.0;
    }
    return add_lanes(sum);
}

// Sums of the first four powers of the scaled deviations from c.
template <bool Vector, bool Scaled>
inline void deviation_sums(const double* v, size_t rows, double f, double c, double (&out)[4]) noexcept {
    double s1[kLanes] = {}, s2[kLanes] = {}, s3[kLanes] = {}, s4[kLanes] = {};
    auto step = [&](size_t l, double x) {
        const double e = x == x ? (Scaled ? x * f : x) - c : 0.0;
        const double e2 = e * e;
        s1[l] += e;
        s2[l] += e2;
        s3[l] += e2 * e;
        s4[l] += e2 * e2;
    };
    size_t r = 0;
#if defined(__SSE2__)
    if (Vector) r = deviation_groups<Scaled>(v, rows, f, c, s1, s2, s3, s4);
#endif
    for (; r + kLanes <= rows; r += kLanes)
        for (size_t l = 0; l < kLanes; ++l) step(l, v[r + l]);
    for (size_t l = 0; r < rows; ++r, ++l) step(l, v[r]);
    out[0] = add_lanes(s1);
    out[1] = add_lanes(s2);
    out[2] = add_lanes(s3);
    out[3] = add_lanes(s4);
}

}  // namespace

void MomentSums::rescale_to(int32_t to) noexcept {
    if (to <= scale) return;
    const int32_t d = scale - to;
    mean = std::ldexp(mean, d);
    mean_low = std::ldexp(mean_low, d);
    m2 = std::ldexp(m2, 2 * d);
    m3 = std::ldexp(m3, 3 * d);
    m4 = std::ldexp(m4, 4 * d);
    scale = to;
}

void merge_moments(MomentSums& a, const MomentSums& from) noexcept {
    if (from.n == 0) return;
    if (a.n == 0) {
        a = from;
        return;
    }
    MomentSums b = from;
    a.rescale_to(b.scale);
    b.rescale_to(a.scale);
    const double na = static_cast<double>(a.n);
    const double nb = static_cast<double>(b.n);
    const double n = na + nb;
    const double fa = na / n;
    const double fb = nb / n;
    const double w = na * fb;  // na * nb / n
    // The high parts are close when the means are (then their difference is
    // exact); the low parts carry what rounding took from each.
    const double d = (b.mean - a.mean) + (b.mean_low - a.mean_low);
    const double d2 = d * d;
    const double m2a = a.m2, m3a = a.m3;
    // Products grouped so that no intermediate exceeds the final terms.
    a.m4 = a.m4 + b.m4 + d2 * d2 * w * (fa * fa - fa * fb + fb * fb) +
           6 * d2 * (fa * fa * b.m2 + fb * fb * m2a) + 4 * d * (fa * b.m3 - fb * m3a);
    a.m3 = m3a + b.m3 + d2 * d * w * (fa - fb) + 3 * d * (fa * b.m2 - fb * m2a);
    a.m2 = m2a + b.m2 + d2 * w;
    two_sum(a.mean, a.mean_low + d * fb, a.mean, a.mean_low);
    a.n += b.n;
}

namespace {

template <bool Vector>
MomentSums block_moments_in(const double* v, size_t rows) noexcept {
    // Pass 1: how many values, their largest magnitude and their sum.
    double count[kLanes] = {}, sum[kLanes] = {}, top[kLanes] = {};
    auto look = [&](size_t l, double x) {
        const bool present = x == x;
        const double a = present ? std::fabs(x) : 0.0;
        count[l] += present ? 1.0 : 0.0;
        sum[l] += present ? x : 0.0;
        top[l] = a > top[l] ? a : top[l];
    };
    size_t r = 0;
#if defined(__SSE2__)
    if (Vector) r = look_groups(v, rows, count, sum, top);
#endif
    for (; r + kLanes <= rows; r += kLanes)
        for (size_t l = 0; l < kLanes; ++l) look(l, v[r + l]);
    for (size_t l = 0; r < rows; ++r, ++l) look(l, v[r]);

    MomentSums s;
    s.n = static_cast<int64_t>(add_lanes(count));
    if (s.n == 0) return s;
    double max_abs = 0;
    for (double t : top) max_abs = t > max_abs ? t : max_abs;
    s.scale = moment_scale_for(max_abs);
    if (s.scale == kZeroScale) return s;  // nothing but zeros
    const double n = static_cast<double>(s.n);

    // Pass 2: deviations from the rounded mean c, with the correction for
    // c's own error (d = S1 / n is the exact mean minus c, up to rounding).
    double p[4];
    if (s.scale == 0) {
        const double c = add_lanes(sum) / n;
        deviation_sums<Vector, false>(v, rows, 1.0, c, p);
        s.mean = c;
    } else {
        // The unscaled sum may have overflowed: sum again, scaled.
        const double f = power_of_two(-s.scale);
        const double c = scaled_sum<Vector, true>(v, rows, f) / n;
        deviation_sums<Vector, true>(v, rows, f, c, p);
        s.mean = c;
    }
    const double d = p[0] / n;
    s.m2 = std::max(p[1] - p[0] * d, 0.0);
    s.m3 = p[2] - 3 * d * p[1] + 2 * d * d * p[0];
    s.m4 = std::max(p[3] - 4 * d * p[2] + 6 * d * d * p[1] - 3 * d * d * d * p[0], 0.0);
    two_sum(s.mean, d, s.mean, s.mean_low);
    return s;
}

}  // namespace

MomentSums block_moments(const double* v, size_t rows) noexcept { return block_moments_in<true>(v, rows); }

MomentSums block_moments_general(const double* v, size_t rows) noexcept {
    return block_moments_in<false>(v, rows);
}

}  // namespace vorna
