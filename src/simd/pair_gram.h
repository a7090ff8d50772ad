#pragma once
// Pair moments of every column pair over a window of rows at matrix speed.
// Each column is centred once on its own mean over the window; the sums of
// each pair over the rows both columns have are then dot products of the
// centred values and the presence of the two columns (one Gram product for
// the co-moments, and where some cell is absent, products with the
// presence masks for the counts, sums and squares). Each pair's window
// record merges into its running record by the pairwise formulas.
#include <cstddef>
#include <cstdint>

#include "core/pair_moments.h"
#include "simd/kernel_table.h"

namespace vorna {

// Rows of the window are padded to a multiple of this.
inline constexpr size_t kGramLanes = 8;
// A column missing at most stride / kGramFewAbsent rows of the window has
// its pairs' sums taken as its whole sums less those rows' values; one
// missing more has them taken by masked products.
inline constexpr size_t kGramFewAbsent = 16;

struct PairGramJob {
    // Column i's rows at values + i * stride, NaN where the cell held no
    // number; stride is a multiple of kGramLanes, and the padding rows past
    // `rows` are set to NaN here.
    double* values = nullptr;
    // Working space of the same shape: the values centred on their
    // column's mean (0 where absent), and the presence, 1 or 0.
    double* centred = nullptr;
    double* presence = nullptr;
    // Working space, one per column.
    double* shift = nullptr;
    int32_t* scale = nullptr;
    int64_t* count = nullptr;
    // Working space: per column its absent rows, up to stride / kGramFewAbsent
    // of them, at absent + i * (stride / kGramFewAbsent); and two sums.
    int32_t* absent = nullptr;
    int32_t* absent_count = nullptr;
    double* sum = nullptr;
    double* square_sum = nullptr;
    int32_t* live = nullptr;  // one per column
    size_t stride = 0;
    size_t rows = 0;
    size_t columns = 0;
    // Pair (i, j) of the columns at pairs[pair_index(i, j, columns)]; or,
    // with `position` (ascending, one per column), at
    // pairs[pair_index(position[i], position[j], position_columns)]: a
    // window that holds only some columns of a table's pair array.
    PairMoments* pairs = nullptr;
    const int32_t* position = nullptr;
    size_t position_columns = 0;
};

// All variants do the same operations in the same order, so they agree bit
// for bit (FeedPairGramFn, in kernel_table.h).
void feed_pair_gram_scalar(const PairGramJob& job);
// The processor must run their variant (see kernel_table.h).
void feed_pair_gram_avx2(const PairGramJob& job);
void feed_pair_gram_avx512(const PairGramJob& job);

}  // namespace vorna
