#include "csv/pair_feed.h"

#include "csv/special_byte.h"

namespace vorna {

namespace {

// Pairs fed side by side, row after row. The update of one pair is a chain
// through a division from one row to the next; a few pairs in flight at
// once keep the divider busy while each chain waits, and each pair's
// running values stay in registers for the whole block instead of going
// through memory at every row.
constexpr size_t kPairsAtOnce = 4;

template <size_t G>
void feed_group(const PairStream* s, size_t rows) {
    PairRunning run[G];
    for (size_t g = 0; g < G; ++g) run[g] = s[g].record->running();
    for (size_t r = 0; r < rows; ++r) {
        for (size_t g = 0; g < G; ++g) {
            const double x = s[g].x[r];
            const double y = s[g].y[r];
            if (x == x && y == y) run[g].step(x, y);  // both numbers, not NaN
        }
    }
    for (size_t g = 0; g < G; ++g) s[g].record->store(run[g]);
}

}  // namespace

void feed_pair_streams_scalar(const PairStream* streams, size_t count, size_t rows) {
    size_t i = 0;
    for (; i + kPairsAtOnce <= count; i += kPairsAtOnce) feed_group<kPairsAtOnce>(streams + i, rows);
    for (; i < count; ++i) feed_group<1>(streams + i, rows);
}

FeedPairStreamsFn selected_feed_pair_streams() noexcept {
    static const FeedPairStreamsFn fn = pick_scan_variant<FeedPairStreamsFn>(
        &feed_pair_streams_avx512, &feed_pair_streams_scalar, &feed_pair_streams_scalar);
    return fn;
}

}  // namespace vorna
