#pragma once
#include <cstddef>
#include <cstdint>
#include <emmintrin.h>
#include <vector>

#include "core/records.h"

namespace vorna {

// The running values of one pair while it is being fed, the two columns'
// means and squared deviations side by side in a register, and the one-row
// update. Both lanes round exactly as the scalar operations would, so this
// is the pair arithmetic of every caller.
struct PairRunning {
    int64_t n;
    __m128d means;  // (mean_a, mean_b)
    __m128d m2;     // (m2_a, m2_b)
    double co_moment;

    void step(double x, double y) noexcept {
        n += 1;
        const __m128d nd = _mm_set1_pd(static_cast<double>(n));
        const __m128d xy = _mm_set_pd(y, x);
        const __m128d d = _mm_sub_pd(xy, means);
        means = _mm_add_pd(means, _mm_div_pd(d, nd));
        // Deviations from the new means times those from the old ones.
        const __m128d from_new = _mm_sub_pd(xy, means);
        m2 = _mm_add_pd(m2, _mm_mul_pd(from_new, d));
        co_moment += _mm_cvtsd_f64(_mm_unpackhi_pd(from_new, from_new)) * _mm_cvtsd_f64(d);
    }
};

// Running co-moments of one column pair (first < second).
struct PairMoments {
    int32_t col_a = 0;
    int32_t col_b = 0;
    int64_t n = 0;
    double mean_a = 0;
    double mean_b = 0;
    double m2_a = 0;
    double m2_b = 0;
    double co_moment = 0;

    void add(double x, double y) noexcept {
        PairRunning r = running();
        r.step(x, y);
        store(r);
    }
    PairRunning running() const noexcept {
        return {n, _mm_set_pd(mean_b, mean_a), _mm_set_pd(m2_b, m2_a), co_moment};
    }
    void store(const PairRunning& r) noexcept {
        n = r.n;
        mean_a = _mm_cvtsd_f64(r.means);
        mean_b = _mm_cvtsd_f64(_mm_unpackhi_pd(r.means, r.means));
        m2_a = _mm_cvtsd_f64(r.m2);
        m2_b = _mm_cvtsd_f64(_mm_unpackhi_pd(r.m2, r.m2));
        co_moment = r.co_moment;
    }
    // Folds another partial record of the same pair into this one.
    void merge(const PairMoments& other) noexcept;
};

// Position of pair (i, j), i < j, among n_cols columns in the flat array.
inline constexpr int64_t pair_index(int64_t i, int64_t j, int64_t n_cols) noexcept {
    return i * (2 * n_cols - i - 1) / 2 + (j - i - 1);
}

// n_cols * (n_cols - 1) / 2 zeroed records with their column positions set.
std::vector<PairMoments> make_pair_array(int64_t n_cols);

double pearson_r(const PairMoments& p) noexcept;
const char* strength_label(double r) noexcept;

// Pairs of "int"/"float" columns with n > 1 and |r| >= 0.5, sorted by |r|
// descending.
std::vector<CorrelationResult> compute_correlations(const std::vector<ColumnProfile>& columns,
                                                    const std::vector<PairMoments>& pairs);

}  // namespace vorna
