#pragma once
// The one route from a value to its column's statistics, shared by the CSV
// cells (once parsed) and the Arrow decoders (once read from their buffers):
// the accumulator, the distinct sketch and the pair records see the same
// operations whichever road a value took.
//
// - One hash per number: fmix64(number_key(x)) of the value as a double
//   serves the exact number set and the sketch alike.
// - The sketch is left alone for a value the exact set already holds: it
//   reached the sketch when first recorded, and a repeat changes no
//   register (a register update is a maximum).
// - Texts may be handed to a SketchTextBatch, which hashes up to 32 of a
//   column side by side in vector lanes; the registers end the same.
// - Pairs take a block of rows at a time through the vector pair kernel,
//   one array of doubles per column with NaN where the row has no number
//   (the CSV road gathers a window of rows for the Gram kernel of
//   pair_gram.h first, see pair_window.h).
//
// PerValue false leaves a value's moments to the caller, who hands the
// column's numbers over in blocks with ColumnAccumulator::add_moment_block.
#include <cstddef>
#include <cstdint>

#include "core/column_accumulator.h"
#include "core/decimal_form.h"
#include "core/distinct_sketch.h"
#include "simd/kernel_table.h"
#include "simd/pair_feed.h"
#include "simd/sketch_text_batch.h"

namespace vorna {

template <bool PerValue = true>
__attribute__((always_inline)) inline void record_int(ColumnAccumulator& acc, DistinctSketch sketch,
                                                      int64_t v) {
    const uint64_t h = fmix64(number_key(static_cast<double>(v)));
    if (acc.template add_int_hashed<PerValue>(v, h)) sketch.add_hash(h);
}

template <bool PerValue = true>
__attribute__((always_inline)) inline void record_uint(ColumnAccumulator& acc, DistinctSketch sketch,
                                                       uint64_t v) {
    if (v < (uint64_t{1} << 63)) {
        record_int<PerValue>(acc, sketch, static_cast<int64_t>(v));
        return;
    }
    // Past the int64 range add_uint does not say whether the value is a
    // repeat (they are rare), so the sketch always takes it.
    acc.template add_uint<PerValue>(v);
    sketch.add_number(static_cast<double>(v));
}

// A real value, or a 0/1 truth value. NaN and the infinities are recorded
// as nulls and kept out of the sketch, as a null cell is. Returns whether
// the value was recorded as a number. `decimal`, when known, is x as the
// decimal its text wrote (a reader that parsed one).
template <bool PerValue = true>
__attribute__((always_inline)) inline bool record_real(ColumnAccumulator& acc, DistinctSketch sketch,
                                                       double x, DecimalForm decimal = {}) {
    if (!(x <= kMaxFiniteDouble && x >= -kMaxFiniteDouble)) {
        acc.add_null();
        return false;
    }
    const uint64_t h = fmix64(number_key(x));
    if (acc.template add_float_hashed<PerValue>(x, h, decimal)) sketch.add_hash(h);
    return true;
}

// A text; with `texts_to_hash` its sketch hash waits for the batch's next
// flush, so the bytes must stay readable until then.
__attribute__((always_inline)) inline void record_text(ColumnAccumulator& acc, DistinctSketch sketch,
                                                       const char* data, size_t len,
                                                       SketchTextBatch* texts_to_hash = nullptr) {
    if (!acc.add_string(data, len)) return;
    if (texts_to_hash != nullptr) {
        texts_to_hash->add(data, len, sketch);
    } else {
        sketch.add_text(data, len);
    }
}

// Feeds rows [0, rows) of every stream to its pair record, one block
// record per stream merged by the pairwise formulas. Equal blocks give
// equal bits, so callers that must agree (one thread or many, one batch or
// its parts) hand over the same groups of rows.
inline void record_pair_block(const PairStream* streams, size_t count, size_t rows) {
    kernel_table().feed_pair_streams(streams, count, rows);
}

}  // namespace vorna
