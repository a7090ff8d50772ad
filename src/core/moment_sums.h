#pragma once
// Central moment sums of a set of values, and of blocks of them, held so
// that values near the largest double do not overflow and a small spread
// around a large mean does not cancel away.
//
// - Every sum is of the values times 2^-scale. The scale is a power of two
//   chosen from the largest magnitude (0 for magnitudes from 2^-200 to
//   2^200, so ordinary data are never rescaled): scaled values stay below
//   2^200, so fourth powers of deviations, and every product the merge
//   forms, stay finite; scaling by a power of two rounds nothing.
// - The mean is an unevaluated sum `mean + mean_low` (|mean_low| at most
//   half an ulp of `mean`): two partial means that agree in most of their
//   digits still give the exact difference the merge needs.
// - A block of values gets its sums two-pass around its own rounded mean,
//   with the first-order correction for that mean's error; blocks and
//   partial results then merge by the pairwise formulas (Chan et al.,
//   extended by Pebay).
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace vorna {

// Scale of a set holding nothing but zeros: any other scale takes over.
inline constexpr int32_t kZeroScale = -2000;

// The scale that keeps |x| * 2^-scale below 2^200 for every |x| <= max_abs,
// and lifts magnitudes below 2^-200 to about 1 so their fourth powers do not
// underflow. Grows with max_abs, so the scale of a union is the larger one.
inline int32_t moment_scale_for(double max_abs) noexcept {
    if (max_abs == 0) return kZeroScale;
    if (max_abs >= 0x1p200) return std::ilogb(max_abs) - 199;
    if (max_abs < 0x1p-200) return std::max(std::ilogb(max_abs), -1000);
    return 0;
}

// 2^e for e in [-1022, 1023].
inline double power_of_two(int32_t e) noexcept {
    return std::bit_cast<double>(static_cast<uint64_t>(e + 1023) << 52);
}

// s + t as hi + lo with hi = fl(s + t) (Knuth's two-sum).
inline void two_sum(double s, double t, double& hi, double& lo) noexcept {
    hi = s + t;
    const double v = hi - s;
    lo = (s - (hi - v)) + (t - v);
}

struct MomentSums {
    int64_t n = 0;
    int32_t scale = 0;
    double mean = 0;  // scaled, with mean_low
    double mean_low = 0;
    double m2 = 0;  // sums of the 2nd, 3rd and 4th powers of the scaled deviations
    double m3 = 0;
    double m4 = 0;

    // Re-expresses the sums at a scale at least this one's (exact, but for
    // parts that fall below the smallest double).
    void rescale_to(int32_t to) noexcept;
};

// Folds `from` into `into`.
void merge_moments(MomentSums& into, const MomentSums& from) noexcept;

// The sums of one value.
inline MomentSums single_value_moments(double x) noexcept {
    MomentSums s;
    s.n = 1;
    s.scale = moment_scale_for(std::fabs(x));
    s.mean = s.scale == 0 ? x : std::ldexp(x, -s.scale);
    return s;
}

// The sums of the values among values[0, rows) that are not NaN (NaN marks
// a cell without a number); n is 0 when there are none.
MomentSums block_moments(const double* values, size_t rows) noexcept;
// The same sums from plain scalar loops: the reference block_moments's
// vector loops are tested against, bit for bit.
MomentSums block_moments_general(const double* values, size_t rows) noexcept;

}  // namespace vorna
