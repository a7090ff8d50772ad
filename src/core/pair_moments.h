#pragma once
#include <cstdint>
#include <vector>

#include "core/records.h"

namespace vorna {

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

    // Inline: the CSV scanner calls it once per pair of present numbers in
    // every row.
    void add(double x, double y) noexcept {
        n += 1;
        const double nd = static_cast<double>(n);
        const double dx = x - mean_a;
        const double dy = y - mean_b;
        mean_a += dx / nd;
        mean_b += dy / nd;
        // Deviations from the new means times those from the old ones.
        m2_a += (x - mean_a) * dx;
        m2_b += (y - mean_b) * dy;
        co_moment += (y - mean_b) * dx;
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
