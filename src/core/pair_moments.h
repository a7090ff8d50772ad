#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/moment_sums.h"
#include "core/records.h"

namespace vorna {

// Running co-moments of one column pair (first < second). As in MomentSums,
// each column's sums are of its values times 2^-scale of that column
// (co_moment: times both), and each mean is mean + mean_low; r does not
// depend on the scales.
struct PairMoments {
    int32_t col_a = 0;
    int32_t col_b = 0;
    int64_t n = 0;
    double mean_a = 0;
    double mean_b = 0;
    double m2_a = 0;
    double m2_b = 0;
    double co_moment = 0;
    double mean_low_a = 0;
    double mean_low_b = 0;
    int32_t scale_a = 0;
    int32_t scale_b = 0;

    // One row, merged as a block of one.
    void add(double x, double y) noexcept;
    // Folds another partial record (or a block's record) of the same pair
    // into this one, by the pairwise formulas.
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
