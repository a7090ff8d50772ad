#pragma once
// The body of process_cell, inline for the chunk scanner's row loop (one call
// per cell of the file). cell.cpp keeps the out-of-line process_cell on top
// of it for every other caller.
#include <cstring>
#include <string_view>

#include "core/distinct_sketch.h"
#include "core/value_record.h"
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
                                SketchTextBatch* texts_to_hash = nullptr,
                                bool detect_dates = false) {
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
        type = classify_cell(t, n, detect_dates);
        acc.type = type;
    }
    // The value goes on by the one route to the statistics (value_record.h);
    // what stays here is reading the text.
    switch (Known == CellKind::Unknown ? type : Known) {
        case CellKind::Int: {
            int64_t s = 0;
            uint64_t u = 0;
            switch (parse_integer(t, n, s, u)) {
                case IntParse::Signed:
                    pair_value = static_cast<double>(s);
                    record_int<PerValueMoments>(acc, sketch, s);
                    return true;
                case IntParse::Unsigned:
                    pair_value = static_cast<double>(u);
                    record_uint<PerValueMoments>(acc, sketch, u);
                    return true;
                case IntParse::Fail: break;
            }
            acc.add_mismatch();
            return false;
        }
        case CellKind::Float: {
            double x = 0;
            DecimalForm decimal;
            if (!parse_real(t, n, x, decimal)) {
                acc.add_mismatch();
                return false;
            }
            // parse_real never yields NaN or an infinity: x is a number.
            record_real<PerValueMoments>(acc, sketch, x, decimal);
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
            record_real<PerValueMoments>(acc, sketch, pair_value);
            return true;
        }
        case CellKind::Datetime: {
            int64_t micros = 0;
            const IsoShape shape = parse_iso_datetime(t, n, micros);
            if (shape == IsoShape::None) {
                acc.add_mismatch();
                return false;
            }
            // One cell with a time of day makes a date column a timestamp one.
            const auto unit = static_cast<DatetimeUnit>(shape);
            if (unit > acc.datetime_unit) acc.datetime_unit = unit;
            pair_value = static_cast<double>(micros);
            record_int<PerValueMoments>(acc, sketch, micros);
            return true;
        }
        default:
            // A batch, when given, hashes the text for the sketch later.
            record_text(acc, sketch, t, n, texts_to_hash);
            return false;
    }
}

}  // namespace vorna
