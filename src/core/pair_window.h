#pragma once
// Rows gathered for the pair records, a window at a time: the pair kernel
// works at matrix speed only over a few hundred rows, more than a row
// block holds on a wide table. The window's size does not depend on how
// the rows came in, so neither do the results.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/pair_moments.h"

namespace vorna {

class PairWindow {
public:
    // Rows of a full window.
    static constexpr size_t kRows = 256;

    // For the pairs of `columns` columns (pair_index order).
    explicit PairWindow(size_t columns);
    // For the pairs among some columns of a wider pair array: window column
    // i is column position[i] (ascending) of a pair array over
    // `pair_array_columns` columns.
    PairWindow(std::vector<int32_t> position, size_t pair_array_columns);

    size_t columns() const noexcept { return columns_; }
    size_t rows() const noexcept { return rows_; }

    size_t room() const noexcept { return kRows - rows_; }
    // Column i's next room() rows, to be written (NaN: no number) and then
    // taken with take().
    double* column(size_t i) noexcept { return values_.data() + i * kRows + rows_; }
    // Takes `rows` rows written into every column; a full window goes into
    // the pairs at once.
    void take(size_t rows, PairMoments* pairs) noexcept;
    // The rows held go into `pairs`, and the window is empty.
    void flush(PairMoments* pairs) noexcept;

private:
    size_t columns_;
    size_t rows_ = 0;
    std::vector<double> values_;
    std::vector<double> centred_;
    std::vector<double> presence_;
    std::vector<double> shift_;
    std::vector<double> sum_;
    std::vector<double> square_sum_;
    std::vector<int64_t> count_;
    std::vector<int32_t> scale_;
    std::vector<int32_t> absent_;
    std::vector<int32_t> absent_count_;
    std::vector<int32_t> live_;
    std::vector<int32_t> position_;  // empty: window column i is column i
    size_t pair_array_columns_ = 0;
};

}  // namespace vorna
