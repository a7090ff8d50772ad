// The value route against the plain recording it shortens: every value
// through the accumulator's add_* and then, when it is a number or a text,
// through the sketch's add_number / add_text. Skipping the sketch for
// repeats, sharing one hash and hashing texts in vector lanes must leave the
// same accumulator and the same registers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "core/column_finalize.h"
#include "core/value_record.h"

namespace vorna {
namespace {

// Owns the registers that the sketch handle writes to. The handle is made anew from the vector's
// current storage at each call, so it must not outlive the column.
struct Column {
    ColumnAccumulator acc;
    std::vector<uint8_t> registers = std::vector<uint8_t>(kSketchRegisters, 0);
    DistinctSketch sketch() { return DistinctSketch(registers.data()); }
};

// One value of a test sequence: which operation, and its operand.
struct Value {
    // Selects the one operand that is read; the others keep their defaults. Since i comes right
    // after kind, {Value::Int, 5} sets it by position, while the other kinds assign their operand
    // by name.
    enum Kind { Int, Uint, Real, Text } kind;
    int64_t i = 0;
    uint64_t u = 0;
    double x = 0;
    std::string text;
};

// Updates the accumulator and the sketch separately for every value, repeats included, which gives
// the expected state. Integers reach the sketch as doubles, so large ones that round to the same
// double count there as one value.
void record_plainly(Column& c, const Value& v) {
    DistinctSketch sketch = c.sketch();
    switch (v.kind) {
        case Value::Int:
            c.acc.add_int(v.i);
            sketch.add_number(static_cast<double>(v.i));
            break;
        case Value::Uint:
            c.acc.add_uint(v.u);
            sketch.add_number(static_cast<double>(v.u));
            break;
        case Value::Real:
            if (!std::isfinite(v.x)) {
                c.acc.add_null();  // a non-finite value is a null, kept out of the sketch
                break;
            }
            c.acc.add_float(v.x);
            sketch.add_number(v.x);
            break;
        case Value::Text:
            c.acc.add_string(v.text.data(), v.text.size());
            sketch.add_text(v.text.data(), v.text.size());
            break;
    }
}

// Unlike the plain recording, a non-finite real is passed on unchecked, so record_real itself has
// to turn it into a null. A null texts pointer selects hashing one text at a time; with a batch,
// registers may lag behind until it is flushed.
void record_by_route(Column& c, const Value& v, SketchTextBatch* texts) {
    switch (v.kind) {
        case Value::Int: record_int(c.acc, c.sketch(), v.i); break;
        case Value::Uint: record_uint(c.acc, c.sketch(), v.u); break;
        case Value::Real: record_real(c.acc, c.sketch(), v.x); break;
        case Value::Text: record_text(c.acc, c.sketch(), v.text.data(), v.text.size(), texts); break;
    }
}

// Moments are finalized on both accumulators before the profiles are built, which changes them,
// hence the non-const references. Mean and variance are compared exactly, without a tolerance, so
// the route has to reach the very same doubles as the plain recording.
void expect_same(Column& plain, Column& route) {
    EXPECT_EQ(plain.registers, route.registers);
    plain.acc.finalize_moments();
    route.acc.finalize_moments();
    const ColumnProfile a = build_column_profile(plain.acc, plain.sketch(), ProfileSource::Csv);
    const ColumnProfile b = build_column_profile(route.acc, route.sketch(), ProfileSource::Csv);
    EXPECT_EQ(a.total_count, b.total_count);
    EXPECT_EQ(a.null_count, b.null_count);
    EXPECT_EQ(a.valid_count, b.valid_count);
    EXPECT_EQ(a.unique_approx, b.unique_approx);
    EXPECT_EQ(a.unique_exact, b.unique_exact);
    EXPECT_EQ(a.exact_unique_valid, b.exact_unique_valid);
    EXPECT_EQ(a.is_pure_int64, b.is_pure_int64);
    EXPECT_EQ(a.exact_int_sum, b.exact_int_sum);
    EXPECT_EQ(a.val_min, b.val_min);
    EXPECT_EQ(a.val_max, b.val_max);
    EXPECT_EQ(a.mean, b.mean);
    EXPECT_EQ(a.variance, b.variance);
    EXPECT_EQ(a.min_str_len, b.min_str_len);
    EXPECT_EQ(a.max_str_len, b.max_str_len);
    EXPECT_EQ(a.histogram_bins, b.histogram_bins);
    EXPECT_EQ(a.top_values, b.top_values);
}

// Sequences whose repeats the exact sets recognise, and ones where they
// cannot: a set past its limit, integers past int64, purity ending midway.
struct Sequence {
    const char* name;
    std::vector<Value> (*make)(std::mt19937_64& rng);
};

// Only 300 distinct values, -150 to 149, in 20000 draws, so nearly all are repeats.
std::vector<Value> repeated_ints(std::mt19937_64& rng) {
    std::vector<Value> v;
    for (int k = 0; k < 20000; ++k) v.push_back({Value::Int, static_cast<int64_t>(rng() % 300) - 150});
    return v;
}

std::vector<Value> ints_then_reals(std::mt19937_64& rng) {
    std::vector<Value> v;
    for (int k = 0; k < 5000; ++k) v.push_back({Value::Int, static_cast<int64_t>(rng() % 50)});
    const double specials[] = {0.0, -0.0, std::numeric_limits<double>::infinity(),
                               -std::numeric_limits<double>::infinity(),
                               std::numeric_limits<double>::quiet_NaN(), 1e308, -5e-324};
    // Every tenth value is a special one; the rest are quarters from 0 to 24.75. Some of these
    // equal integers already recorded, as 8 / 4 gives 2.0, so a repeat can arrive as another kind.
    for (int k = 0; k < 5000; ++k) {
        Value x{Value::Real};
        x.x = k % 10 == 0 ? specials[rng() % 7] : static_cast<double>(rng() % 100) / 4;
        v.push_back(x);
    }
    return v;
}

std::vector<Value> wide_unsigned(std::mt19937_64& rng) {
    std::vector<Value> v;
    // Even steps give 0 to 39, odd steps 2^63 to 2^63 + 39. Doubles at 2^63 lie 2048 apart, so
    // those forty integers all become the same number in the sketch while staying distinct as
    // integers.
    for (int k = 0; k < 5000; ++k) {
        Value x{Value::Uint};
        x.u = (k % 2 ? uint64_t{1} << 63 : 0) + rng() % 40;  // both sides of 2^63, repeated
        v.push_back(x);
    }
    return v;
}

std::vector<Value> past_the_exact_limit(std::mt19937_64& rng) {
    std::vector<Value> v;
    // Each half step is new, so this loop alone exceeds the limit by 5000 distinct values.
    for (int64_t k = 0; k < static_cast<int64_t>(kExactDistinctLimit) + 5000; ++k) {
        Value x{Value::Real};
        x.x = static_cast<double>(k) * 0.5;
        v.push_back(x);
    }
    // These draws, 0 to 499.5, repeat values from the start of the first loop, now that the limit
    // has been passed.
    for (int k = 0; k < 5000; ++k) {
        Value x{Value::Real};
        x.x = static_cast<double>(rng() % 1000) * 0.5;
        v.push_back(x);
    }
    return v;
}

std::vector<Value> texts(std::mt19937_64& rng) {
    std::vector<Value> v;
    // Two of three texts are among the forty from c0 to c39. The third kind has up to 69 letters
    // before its number, so lengths are mixed within a batch.
    for (int k = 0; k < 30000; ++k) {
        Value x{Value::Text};
        // Short category-like texts repeated, and long ones mostly new.
        x.text = k % 3 ? "c" + std::to_string(rng() % 40)
                       : std::string(rng() % 70, 'a') + std::to_string(rng() % 200000);
        v.push_back(x);
    }
    return v;
}

class ValueRoute : public ::testing::TestWithParam<Sequence> {};

TEST_P(ValueRoute, SameStatisticsAndRegistersAsPlainRecording) {
    std::mt19937_64 rng(7);
    const std::vector<Value> values = GetParam().make(rng);
    // Both passes replay the same values into fresh columns, so they differ only in how texts are
    // hashed.
    for (const bool batched : {false, true}) {
        Column plain, route;
        SketchTextBatch batch;
        for (const Value& v : values) {
            record_plainly(plain, v);
            record_by_route(route, v, batched ? &batch : nullptr);
        }
        // Has to come before the comparison, since texts still waiting in the batch are not yet in
        // the registers. In the unbatched pass nothing was added to it.
        batch.flush(route.sketch());
        SCOPED_TRACE(batched ? "texts hashed in a batch" : "texts hashed one by one");
        expect_same(plain, route);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, ValueRoute,
    ::testing::Values(Sequence{"repeated_ints", repeated_ints},
                      Sequence{"ints_then_reals", ints_then_reals},
                      Sequence{"wide_unsigned", wide_unsigned},
                      Sequence{"past_the_exact_limit", past_the_exact_limit},
                      Sequence{"texts", texts}),
    [](const ::testing::TestParamInfo<Sequence>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vorna
