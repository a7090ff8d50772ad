/*
 * Gathers rows column by column in fixed windows and hands each window to the pair kernel, which
 * gets the caller's pair records and this object's scratch arrays. Callers write through column(),
 * then call take(), and need a last flush() for a partly filled window.
 */
#include "core/pair_window.h"

#include <utility>

#include "simd/kernel_table.h"
#include "simd/pair_gram.h"

namespace vorna {

static_assert(PairWindow::kRows % kGramLanes == 0);

PairWindow::PairWindow(size_t columns)
    : columns_(columns),
      values_(columns * kRows),
      centred_(columns * kRows),
      presence_(columns * kRows),
      shift_(columns),
      sum_(columns),
      square_sum_(columns),
      count_(columns),
      scale_(columns),
      absent_(columns * (kRows / kGramFewAbsent)),
      absent_count_(columns),
      live_(columns) {}

PairWindow::PairWindow(std::vector<int32_t> position, size_t pair_array_columns)
    : PairWindow(position.size()) {
    // The delegated constructor has already read position.size(), so moving the vector here is too
    // late to affect it.
    position_ = std::move(position);
    pair_array_columns_ = pair_array_columns;
}

void PairWindow::take(size_t rows, PairMoments* pairs) noexcept {
    rows_ += rows;
    // Callers must take at most room() rows: a total past kRows would miss this equality.
    if (rows_ == kRows) flush(pairs);
}

void PairWindow::flush(PairMoments* pairs) noexcept {
    if (rows_ == 0) return;
    PairGramJob job;
    job.values = values_.data();
    job.centred = centred_.data();
    job.presence = presence_.data();
    job.shift = shift_.data();
    job.scale = scale_.data();
    job.count = count_.data();
    job.absent = absent_.data();
    job.absent_count = absent_count_.data();
    job.sum = sum_.data();
    job.square_sum = square_sum_.data();
    job.live = live_.data();
    // Columns lie kRows apart even in a partial window: column 2 starts at 512 when only 100 rows
    // are held.
    job.stride = kRows;
    job.rows = rows_;
    job.columns = columns_;
    job.pairs = pairs;
    if (!position_.empty()) {
        job.position = position_.data();
        job.position_columns = pair_array_columns_;
    }
    kernel_table().feed_pair_gram(job);
    rows_ = 0;
}

}  // namespace vorna
