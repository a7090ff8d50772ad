#pragma once
// The body of process_cell, inline for the chunk scanner's row loop (one call
// per cell of the file). cell.cpp keeps the out-of-line process_cell on top
// of it for every other caller.
#include <cstring>
#include <string_view>

#include "core/distinct_sketch.h"
#include "csv/cell.h"
#include "simd/sketch_text_batch.h"

namespace vorna {

// `Known` is the column's type when the caller knows it (a column typed
// earlier in the chunk), so the type tests fold away; Unknown reads `type`.
// With PerValueMoments false the caller hands the column's numbers (the
// pair values) to add_moment_block afterwards.
template <CellKind Known = CellKind::Unknown, bool PerValueMoments = true>
__attribute__((always_inline)) inline bool process_cell_inline(const char* t, size_t n, ColumnAccumulator& acc,
                                DistinctSketch sketch, CellKind& type,
                                std::string_view null_token, double& pair_value,
                                SketchTextBatch* texts_to_hash = nullptr) {
    // Built-in null texts are at most 4 bytes: longer cells skip the call.
    // An empty null token matches only the empty cell, a null text anyway.
    if ((n <= 4 && is_null_text(t, n)) ||
        (null_token.size() == n && std::memcmp(null_token.data(), t, n) == 0)) {
        acc.add_null();
        return false;
    }
    if (Known == CellKind::Unknown &&
        __builtin_expect(type == CellKind::Unknown, 0)) {
        // The first non-null cell this task meets decides the column's type
        // for the rest of the chunk.
        type = classify_cell(t, n);
        acc.type = type;
    }
    // One hash per number serves the sketch and the exact number set (both
    // hash the double's bits with the two zeros as one).
    switch (Known == CellKind::Unknown ? type : Known) {
        case CellKind::Int: {
            int64_t s = 0;
            uint64_t u = 0;
            switch (parse_integer(t, n, s, u)) {
                case IntParse::Signed: {
                    pair_value = static_cast<double>(s);
                    const uint64_t h = fmix64(number_key(pair_value));
                    if (acc.template add_int_hashed<PerValueMoments>(s, h)) sketch.add_hash(h);
                    return true;
                }
                case IntParse::Unsigned:
                    acc.template add_uint<PerValueMoments>(u);
                    pair_value = static_cast<double>(u);
                    sketch.add_number(pair_value);
                    return true;
                case IntParse::Fail: break;
            }
            acc.add_mismatch();
            return false;
        }
        case CellKind::Float: {
            double x = 0;
            if (!parse_real(t, n, x)) {
                acc.add_mismatch();
                return false;
            }
            // parse_real never yields NaN or an infinity, so add_float
            // records x and the sketch takes it too.
            const uint64_t h = fmix64(number_key(x));
            if (acc.template add_float_hashed<PerValueMoments>(x, h)) sketch.add_hash(h);
            pair_value = x;
            return true;
        }
        case CellKind::Bool: {
            const int b = parse_bool_value(t, n);
            if (b < 0) {
                acc.add_mismatch();
                return false;
            }
            pair_value = b;
            const uint64_t h = fmix64(number_key(pair_value));
            if (acc.template add_float_hashed<PerValueMoments>(pair_value, h)) sketch.add_hash(h);
            return true;
        }
        default:
            if (acc.add_string(t, n)) {
                // A batch, when given, hashes the text for the sketch later.
                if (texts_to_hash != nullptr) {
                    texts_to_hash->add(t, n, sketch);
                } else {
                    sketch.add_text(t, n);
                }
            }
            return false;
    }
}

}  // namespace vorna
