#include "core/pair_moments.h"

#include "core/pair_columns.h"

#include <algorithm>
#include <cmath>

namespace vorna {

void PairMoments::merge(const PairMoments& src) noexcept {
    if (src.n == 0) return;
    if (n == 0) {
        *this = src;
        return;
    }
    // The CSV pipeline's arithmetic, operation for operation, so a profile
    // does not depend on who merges.
    const double a = static_cast<double>(n);
    const double b = static_cast<double>(src.n);
    const double c = a + b;
    const double dx = src.mean_a - mean_a;
    const double dy = src.mean_b - mean_b;
    mean_a = (b / c) * dx + mean_a;
    mean_b = (b / c) * dy + mean_b;
    const double f = a * b / c;
    m2_a = dx * dx * f + src.m2_a + m2_a;
    m2_b = dy * dy * f + src.m2_b + m2_b;
    co_moment = dx * dy * f + src.co_moment + co_moment;
    n = n + src.n;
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
    if (d < 1e-10) return 0;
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
