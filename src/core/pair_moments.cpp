#include "core/pair_moments.h"

#include "core/pair_columns.h"

#include <algorithm>
#include <cmath>

namespace vorna {

namespace {

// Re-expresses one column's sums of `p` at a larger scale `to` (co_moment,
// being of both columns, moves by the same factor).
void rescale_column(double& mean, double& mean_low, double& m2, double& co, int32_t& scale,
                    int32_t to) noexcept {
    if (to <= scale) return;
    const int32_t d = scale - to;
    mean = std::ldexp(mean, d);
    mean_low = std::ldexp(mean_low, d);
    m2 = std::ldexp(m2, 2 * d);
    co = std::ldexp(co, d);
    scale = to;
}

}  // namespace

void PairMoments::add(double x, double y) noexcept {
    PairMoments one;
    one.n = 1;
    one.scale_a = moment_scale_for(std::fabs(x));
    one.scale_b = moment_scale_for(std::fabs(y));
    one.mean_a = one.scale_a == 0 ? x : std::ldexp(x, -one.scale_a);
    one.mean_b = one.scale_b == 0 ? y : std::ldexp(y, -one.scale_b);
    merge(one);
}

void PairMoments::merge(const PairMoments& src) noexcept {
    if (src.n == 0) return;
    if (n == 0) {
        const int32_t a = col_a, b = col_b;
        *this = src;
        col_a = a;
        col_b = b;
        return;
    }
    PairMoments o = src;
    rescale_column(mean_a, mean_low_a, m2_a, co_moment, scale_a, o.scale_a);
    rescale_column(o.mean_a, o.mean_low_a, o.m2_a, o.co_moment, o.scale_a, scale_a);
    rescale_column(mean_b, mean_low_b, m2_b, co_moment, scale_b, o.scale_b);
    rescale_column(o.mean_b, o.mean_low_b, o.m2_b, o.co_moment, o.scale_b, scale_b);
    const double a = static_cast<double>(n);
    const double b = static_cast<double>(o.n);
    const double fb = b / (a + b);
    const double w = a * fb;  // a * b / (a + b)
    // Exact differences of the high parts when the means are close, plus
    // what rounding left in the low parts.
    const double dx = (o.mean_a - mean_a) + (o.mean_low_a - mean_low_a);
    const double dy = (o.mean_b - mean_b) + (o.mean_low_b - mean_low_b);
    m2_a = m2_a + o.m2_a + dx * dx * w;
    m2_b = m2_b + o.m2_b + dy * dy * w;
    co_moment = co_moment + o.co_moment + dx * dy * w;
    two_sum(mean_a, mean_low_a + dx * fb, mean_a, mean_low_a);
    two_sum(mean_b, mean_low_b + dy * fb, mean_b, mean_low_b);
    n += o.n;
}

std::vector<PairMoments> make_pair_array(int64_t n_cols) {
    std::vector<PairMoments> pairs;
    if (n_cols < 2) return pairs;
    pairs.reserve(static_cast<size_t>(n_cols * (n_cols - 1) / 2));
    for (int64_t i = 0; i < n_cols; ++i)
        for (int64_t j = i + 1; j < n_cols; ++j) {
            PairMoments p;
            p.col_a = static_cast<int32_t>(i);
            p.col_b = static_cast<int32_t>(j);
            pairs.push_back(p);
        }
    return pairs;
}

double pearson_r(const PairMoments& p) noexcept {
    if (p.m2_a <= 0 || p.m2_b <= 0) return 0;
    double d = std::sqrt(p.m2_a * p.m2_b);
    // Values near 1e80 and beyond overflow the product although r is
    // perfectly defined; only then take the roots apart.
    if (std::isinf(d)) d = std::sqrt(p.m2_a) * std::sqrt(p.m2_b);
    // The threshold is on the unscaled sums.
    if (std::ldexp(d, p.scale_a + p.scale_b) < 1e-10) return 0;
    return p.co_moment / d;
}

const char* strength_label(double r) noexcept {
    const double a = std::fabs(r);
    if (a >= 0.9) return "very_strong";
    if (a >= 0.7) return "strong";
    if (a >= 0.5) return "moderate";
    return "weak";
}

std::vector<CorrelationResult> compute_correlations(const std::vector<ColumnProfile>& columns,
                                                    const std::vector<PairMoments>& pairs) {
    const int64_t n_cols = static_cast<int64_t>(columns.size());
    if (n_cols < 2 || static_cast<int64_t>(pairs.size()) != n_cols * (n_cols - 1) / 2) return {};
    return compute_correlations(columns, pairs, PairColumns::all(columns.size()));
}

}  // namespace vorna
