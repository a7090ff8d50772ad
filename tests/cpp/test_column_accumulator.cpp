/*
 * Exercises ColumnAccumulator, which gathers running statistics for one column, by feeding it
 * cells through the add_* calls and comparing its fields with known or independently built
 * results. A typical test sets the type, adds cells, perhaps merges a second accumulator, and
 * calls finalize_moments before it reads derived values such as variance, percentages and mean
 * text length. The merge tests hold partial accumulators to one rule: split input must end up with
 * the same statistics as input recorded in one place. The last test applies that rule to generated
 * streams, replaying the same cells into one whole accumulator and into several partials.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "core/column_accumulator.h"

namespace vorna {
namespace {

// The smallest uint64_t value that does not fit int64_t, 9223372036854775808. As a power of two it
// converts to double exactly, so tests can compare it with == after conversion.
constexpr uint64_t kTwo63 = uint64_t{1} << 63;

// The type has to be set by hand because the add_* calls do not reveal it: bool columns, for
// instance, enter their values through add_float as 1.0 and 0.0.
ColumnAccumulator typed(CellKind kind) {
    ColumnAccumulator a;
    a.type = kind;
    return a;
}

// A recorded cell lands in exactly one of four buckets, so the buckets add up to total_count.
// missing_count mirrors null_count, and invalid_count mirrors type mismatches alone, without parse
// errors.
void expect_invariant(const ColumnAccumulator& a) {
    EXPECT_EQ(a.total_count, a.null_count + a.valid_count + a.type_mismatch_count + a.parse_error_count);
    EXPECT_EQ(a.missing_count, a.null_count);
    EXPECT_EQ(a.invalid_count, a.type_mismatch_count);
}

// Sorting removes the storage order, which may differ between one accumulator and a merged one.
// Duplicates are deliberately kept, so a value stored twice makes the comparison fail.
std::vector<double> sorted_numbers(const ColumnAccumulator& a) {
    std::vector<double> v;
    a.numbers.for_each([&](double x) { v.push_back(x); });
    std::sort(v.begin(), v.end());
    return v;
}

std::vector<int64_t> sorted_ints(const ColumnAccumulator& a) {
    std::vector<int64_t> v;
    a.ints.for_each_int([&](int64_t x) { v.push_back(x); });
    std::sort(v.begin(), v.end());
    return v;
}

// Lists only the integers from 2^63 upwards; smaller ones given to add_uint are stored as int64_t
// and appear in sorted_ints instead.
std::vector<uint64_t> sorted_uints(const ColumnAccumulator& a) {
    std::vector<uint64_t> v;
    a.ints.for_each_uint([&](uint64_t x) { v.push_back(x); });
    std::sort(v.begin(), v.end());
    return v;
}

// Each string_view is copied into an owning string, so the result does not depend on the
// accumulator's storage staying alive or unchanged.
std::vector<std::string> sorted_texts(const ColumnAccumulator& a) {
    std::vector<std::string> v;
    a.texts.for_each([&](std::string_view t) { v.emplace_back(t); });
    std::sort(v.begin(), v.end());
    return v;
}

// The deviations from the mean 4 are -3, -2, -1, 0 and 6. Their squares sum to 50, cubes to 180
// and fourth powers to 1394, so m2 to m4 are sums, not averages. Variance divides by n - 1: 50 / 4
// = 12.5.
TEST(ColumnAccumulator, MomentsOfWorkedExample) {
    ColumnAccumulator a = typed(CellKind::Int);
    for (int64_t v : {1, 2, 3, 4, 10}) a.add_int(v);
    a.finalize_moments();
    EXPECT_DOUBLE_EQ(a.mean, 4.0);
    EXPECT_DOUBLE_EQ(a.m2, 50.0);
    EXPECT_DOUBLE_EQ(a.m3, 180.0);
    EXPECT_DOUBLE_EQ(a.m4, 1394.0);
    EXPECT_DOUBLE_EQ(a.variance, 12.5);
    EXPECT_DOUBLE_EQ(a.stddev, std::sqrt(12.5));
    // Both figures carry the small-sample correction, and kurtosis is the excess over 3.
    // Uncorrected, skewness would be about 1.138 and excess kurtosis 5 * 1394 / 50^2 - 3 = -0.212;
    // the correction turns the latter into 4 / (3 * 2) * (6 * -0.212 + 6) = 3.152.
    EXPECT_NEAR(a.skewness, 1.69706, 1e-5);
    EXPECT_NEAR(a.kurtosis, 3.152, 1e-9);
    EXPECT_EQ(a.exact_int_sum, 20);
    EXPECT_EQ(a.exact_int_min, 1);
    EXPECT_EQ(a.exact_int_max, 10);
    EXPECT_DOUBLE_EQ(a.val_min, 1.0);
    EXPECT_DOUBLE_EQ(a.val_max, 10.0);
}

// Merging has to add a term for the distance between the two means. With cut 3, {1, 2, 3} has mean
// 2 and m2 2, {4, 10} has mean 7 and m2 18, and the term is 5^2 * 3 * 2 / 5 = 30, which gives 50.
// Cuts 0 and 5 leave one side empty.
TEST(ColumnAccumulator, WorkedExampleAnySplitMergesToSameMoments) {
    const std::vector<int64_t> values = {1, 2, 3, 4, 10};
    for (size_t cut = 0; cut <= values.size(); ++cut) {
        ColumnAccumulator a = typed(CellKind::Int), b = typed(CellKind::Int);
        for (size_t i = 0; i < values.size(); ++i) (i < cut ? a : b).add_int(values[i]);
        a.merge(b);
        a.finalize_moments();
        SCOPED_TRACE(cut);
        EXPECT_NEAR(a.mean, 4.0, 1e-12);
        EXPECT_NEAR(a.m2, 50.0, 1e-11);
        EXPECT_NEAR(a.m3, 180.0, 1e-10);
        EXPECT_NEAR(a.m4, 1394.0, 1e-9);
        EXPECT_NEAR(a.kurtosis, 3.152, 1e-9);
    }
}

// Expected outcome of finalizing a small sample: each flag tells whether that statistic becomes
// nonzero. The comparison with 0 also catches NaN, since NaN != 0 is true and would contradict a
// false flag.
struct FinalizeCase {
    std::vector<double> values;
    bool variance_set, skewness_set, kurtosis_set;
};

// Variance needs two values, skewness three and kurtosis four, because the corrected formulas
// divide by n - 1, n - 2 and n - 3. The {3, 3, 3} case has enough values for skewness but no
// spread, so dividing by m2 must be avoided as well.
TEST(ColumnAccumulator, FinalizeDependsOnCount) {
    const std::vector<FinalizeCase> cases = {
        {{5}, false, false, false},
        {{1, 2}, true, false, false},
        {{3, 3, 3}, false, false, false},
        {{1, 2, 4}, true, true, false},
        {{1, 2, 4, 9}, true, true, true},
    };
    for (const auto& c : cases) {
        ColumnAccumulator a = typed(CellKind::Float);
        for (double x : c.values) a.add_float(x);
        a.finalize_moments();
        SCOPED_TRACE(c.values.size());
        EXPECT_EQ(a.variance != 0, c.variance_set);
        EXPECT_EQ(a.stddev != 0, c.variance_set);
        EXPECT_EQ(a.skewness != 0, c.skewness_set);
        EXPECT_EQ(a.kurtosis != 0, c.kurtosis_set);
    }
}

TEST(ColumnAccumulator, PercentagesAfterFinalize) {
    // With no cells the percentages must come out as 0 rather than the result of 0 / 0.
    ColumnAccumulator empty;
    empty.finalize_moments();
    EXPECT_EQ(empty.null_pct, 0);
    EXPECT_EQ(empty.type_mismatch_pct, 0);

    ColumnAccumulator a = typed(CellKind::Int);
    a.add_null();
    a.add_mismatch();
    a.add_parse_error();
    a.add_int(1);
    a.finalize_moments();
    // Percentages are taken of all cells, not of the valid ones: one null among four cells gives
    // 25.
    EXPECT_DOUBLE_EQ(a.null_pct, 25.0);
    EXPECT_DOUBLE_EQ(a.type_mismatch_pct, 25.0);
    expect_invariant(a);
}

TEST(ColumnAccumulator, IntSumDependsOnlyOnTheValuesNotTheirOrder) {
    // 5e18 + 1, -5e18, -5e18, 5e18 + 1: every order has the same total, 2,
    // though some orders pass the int64 range on the way.
    const int64_t big = 5000000000000000001;
    const std::vector<std::vector<int64_t>> orders = {
        {big, big, -5000000000000000000, -5000000000000000000},
        {big, -5000000000000000000, big, -5000000000000000000},
        {-5000000000000000000, -5000000000000000000, big, big}};
    // In the first order the running sum reaches 1e19 + 2 after two values, beyond the int64
    // maximum of about 9.22e18. Overflow must therefore be judged on the final total, not on the
    // steps towards it.
    for (const auto& order : orders) {
        ColumnAccumulator one = typed(CellKind::Int);
        for (int64_t v : order) one.add_int(v);
        // The same values split between two accumulators and merged.
        ColumnAccumulator first = typed(CellKind::Int), second = typed(CellKind::Int);
        // For the first order the partials hold 1e19 + 2 and -1e19. Neither sum fits int64, so
        // merge has to carry the wide sums across and not a clipped value or an early overflow
        // flag.
        first.add_int(order[0]);
        first.add_int(order[1]);
        second.add_int(order[2]);
        second.add_int(order[3]);
        first.merge(second);
        for (ColumnAccumulator* a : {&one, &first}) {
            a->finalize_moments();
            EXPECT_FALSE(a->sum_overflow);
            EXPECT_TRUE(a->exact_int_sum == 2);
        }
    }

    ColumnAccumulator up = typed(CellKind::Int);
    up.add_int(INT64_MAX);
    up.add_int(1);
    up.finalize_moments();
    EXPECT_TRUE(up.sum_overflow);  // the total does not fit int64
    // The extremes are tracked apart from the sum and stay exact when the sum does not fit.
    EXPECT_EQ(up.exact_int_min, 1);
    EXPECT_EQ(up.exact_int_max, INT64_MAX);

    ColumnAccumulator down = typed(CellKind::Int);
    down.add_int(INT64_MIN);
    down.add_int(-1);
    down.finalize_moments();
    EXPECT_TRUE(down.sum_overflow);

    ColumnAccumulator edge = typed(CellKind::Int);  // exactly reaching the limit is fine
    edge.add_int(INT64_MAX - 1);
    edge.add_int(1);
    edge.finalize_moments();
    EXPECT_TRUE(edge.exact_int_sum == INT64_MAX);
    EXPECT_FALSE(edge.sum_overflow);
}

// A value of 2^63 or more is still an integer, so purity holds, but it cannot enter the int64 sum
// or the int64 extremes. It is kept in the distinct values as uint64_t, and in val_min and val_max
// as a double.
TEST(ColumnAccumulator, AddUintAboveInt64) {
    ColumnAccumulator a = typed(CellKind::Int);
    a.add_uint(kTwo63);
    EXPECT_TRUE(a.is_pure_int64);
    // The flag is already visible here without a call to finalize_moments.
    EXPECT_TRUE(a.sum_overflow);
    EXPECT_EQ(a.exact_int_sum, 0);
    // These are the starting values of an empty range, with the minimum above the maximum. They
    // show that no int64 value has been seen, so a reader must not take them for data.
    EXPECT_EQ(a.exact_int_min, INT64_MAX);
    EXPECT_EQ(a.exact_int_max, INT64_MIN);
    EXPECT_EQ(a.val_min, 9223372036854775808.0);
    EXPECT_EQ(a.val_max, 9223372036854775808.0);
    EXPECT_EQ(sorted_uints(a), std::vector<uint64_t>{kTwo63});
    EXPECT_EQ(a.valid_count, 1);

    ColumnAccumulator small = typed(CellKind::Int);  // below 2^63 it is an int64
    small.add_uint(kTwo63 - 1);
    EXPECT_FALSE(small.sum_overflow);
    EXPECT_EQ(small.exact_int_sum, INT64_MAX);
    EXPECT_EQ(sorted_ints(small), std::vector<int64_t>{INT64_MAX});
    EXPECT_TRUE(sorted_uints(small).empty());
}

// NaN and both infinities are counted as nulls before they touch anything else. A single one let
// into the mean or m2 would make those fields useless for the rest of the column.
TEST(ColumnAccumulator, NonFiniteFloatsAreNulls) {
    for (double x : {std::nan(""), std::numeric_limits<double>::infinity(),
                     -std::numeric_limits<double>::infinity()}) {
        ColumnAccumulator a = typed(CellKind::Float);
        a.add_float(x);
        ColumnAccumulator expected = typed(CellKind::Float);
        expected.add_null();
        EXPECT_EQ(a.total_count, 1);
        EXPECT_EQ(a.null_count, 1);
        EXPECT_EQ(a.missing_count, 1);
        EXPECT_EQ(a.valid_count, 0);
        // A rejected float does not end integer purity; only a finite one does.
        EXPECT_TRUE(a.is_pure_int64);
        // Comparing with an accumulator that received a plain null avoids tying the test to the
        // particular starting values of val_min and val_max.
        EXPECT_EQ(a.val_min, expected.val_min);
        EXPECT_EQ(a.val_max, expected.val_max);
        EXPECT_EQ(a.mean, 0);
        EXPECT_EQ(a.numbers.size(), 0u);
        EXPECT_TRUE(a.sample.values.empty());
    }
    ColumnAccumulator big = typed(CellKind::Float);  // the largest finite double is a value
    big.add_float(kMaxFiniteDouble);
    EXPECT_EQ(big.valid_count, 1);
}

// Integers are stored apart from doubles while a column is pure. The first finite float moves them
// over, so 3 becomes 3.0 beside 3.5 and the integer store is left empty; otherwise distinct values
// would be split across two stores.
TEST(ColumnAccumulator, FloatEndsPurityAndMovesIntegers) {
    ColumnAccumulator a = typed(CellKind::Float);
    a.add_int(3);
    EXPECT_TRUE(a.is_pure_int64);
    a.add_float(3.5);
    EXPECT_FALSE(a.is_pure_int64);
    EXPECT_EQ(a.ints.size(), 0u);
    EXPECT_EQ(sorted_numbers(a), (std::vector<double>{3.0, 3.5}));
    // Integers after purity ended still count as distinct numbers.
    a.add_int(7);
    a.add_uint(kTwo63);
    EXPECT_EQ(sorted_numbers(a), (std::vector<double>{3.0, 3.5, 7.0, 9223372036854775808.0}));
}

// An empty string is a real text, not a null: it sets the minimum length to 0 and counts in the
// mean, (3 + 0) / 2 = 1.5.
TEST(ColumnAccumulator, StringLengths) {
    ColumnAccumulator a = typed(CellKind::Str);
    a.add_string("abc", 3);
    a.add_string("", 0);
    a.finalize_moments();
    EXPECT_EQ(a.min_str_len, 0);
    EXPECT_EQ(a.max_str_len, 3);
    EXPECT_DOUBLE_EQ(a.mean_str_len, 1.5);
    EXPECT_EQ(a.texts.size(), 2u);
}

// A side with no cells carries no evidence, so its declared type is ignored. Otherwise merging an
// untouched Float partial would turn an Int column into Float.
TEST(ColumnAccumulatorMerge, EmptyOtherChangesNothing) {
    ColumnAccumulator a = typed(CellKind::Int);
    a.add_int(4);
    ColumnAccumulator other = typed(CellKind::Float);
    a.merge(other);
    EXPECT_EQ(a.type, CellKind::Int);
    EXPECT_TRUE(a.is_pure_int64);
    EXPECT_EQ(a.total_count, 1);

    ColumnAccumulator unknown;  // even an unknown side does not take the type
    unknown.merge(other);
    EXPECT_EQ(unknown.type, CellKind::Unknown);
}

// The table fixes which type wins: Float over Int, Int and Datetime over Str, Str over Bool, and
// each known type listed over Unknown. Several pairs appear in both directions because the winner
// must not depend on which side is merged into.
TEST(ColumnAccumulatorMerge, TypePriority) {
    using K = CellKind;
    struct Case {
        K mine, theirs, merged;
    };
    const std::vector<Case> cases = {
        {K::Int, K::Float, K::Float},    {K::Float, K::Int, K::Float},  {K::Str, K::Int, K::Int},
        {K::Int, K::Str, K::Int},        {K::Bool, K::Str, K::Str},     {K::Str, K::Bool, K::Str},
        {K::Datetime, K::Str, K::Datetime}, {K::Unknown, K::Bool, K::Bool}, {K::Bool, K::Unknown, K::Bool},
        {K::Unknown, K::Unknown, K::Unknown},
    };
    for (const Case& c : cases) {
        ColumnAccumulator a = typed(c.mine), b = typed(c.theirs);
        // Both sides need at least one cell, since a side without cells is skipped and its type
        // would not be considered. A null supplies one without adding a value.
        a.add_null();
        b.add_null();
        a.merge(b);
        EXPECT_EQ(a.type, c.merged)
            << static_cast<int>(c.mine) << " <- " << static_cast<int>(c.theirs);
    }
    // An unknown code outranks nothing; the other side's type wins.
    ColumnAccumulator odd;
    odd.type = static_cast<CellKind>(42);
    odd.add_null();
    ColumnAccumulator b = typed(K::Str);
    b.add_null();
    odd.merge(b);
    EXPECT_EQ(odd.type, K::Str);
}

// Int beats Str, so the two texts become mismatches beside the one already recorded: 2 + 1 = 3.
// The null is kept, giving 5 valid + 3 mismatched + 1 null = 9 cells. Running both directions
// covers a losing destination, which must drop its own values, and a losing source.
TEST(ColumnAccumulatorMerge, LosingTextValuesBecomeMismatches) {
    for (bool str_first : {true, false}) {
        ColumnAccumulator s = typed(CellKind::Str);
        s.add_string("a", 1);
        s.add_string("b", 1);
        s.add_null();
        ColumnAccumulator n = typed(CellKind::Int);
        for (int64_t v : {5, 1, 9, 2, 3}) n.add_int(v);
        n.add_mismatch();
        ColumnAccumulator& dst = str_first ? s : n;
        const ColumnAccumulator& src = str_first ? n : s;
        dst.merge(src);
        dst.finalize_moments();
        SCOPED_TRACE(str_first);
        EXPECT_EQ(dst.type, CellKind::Int);
        EXPECT_EQ(dst.total_count, 9);
        EXPECT_EQ(dst.valid_count, 5);
        EXPECT_EQ(dst.type_mismatch_count, 3);
        EXPECT_EQ(dst.invalid_count, 3);
        expect_invariant(dst);
        EXPECT_DOUBLE_EQ(dst.mean, 4.0);
        EXPECT_EQ(dst.val_min, 1.0);
        EXPECT_EQ(dst.val_max, 9.0);
        EXPECT_TRUE(dst.is_pure_int64);
        EXPECT_EQ(dst.exact_int_sum, 20);
        EXPECT_EQ(sorted_ints(dst), (std::vector<int64_t>{1, 2, 3, 5, 9}));
    }
}

// A bool partial that loses to an int partial: its 0/1 values become
// mismatches and must leave no trace in the int column's statistics.
TEST(ColumnAccumulatorMerge, LosingBoolValuesLeaveNoNumericTrace) {
    for (bool bool_first : {true, false}) {
        ColumnAccumulator b = typed(CellKind::Bool);
        b.add_float(1.0);
        b.add_float(0.0);
        b.add_float(1.0);
        ColumnAccumulator n = typed(CellKind::Int);
        for (int64_t v : {5, 6}) n.add_int(v);
        ColumnAccumulator& dst = bool_first ? b : n;
        const ColumnAccumulator& src = bool_first ? n : b;
        dst.merge(src);
        SCOPED_TRACE(bool_first);
        EXPECT_EQ(dst.type, CellKind::Int);
        EXPECT_EQ(dst.valid_count, 2);
        EXPECT_EQ(dst.type_mismatch_count, 3);
        // add_float ended purity on the bool side, so when that side is the destination merge must
        // reset the flag along with the discarded values.
        EXPECT_TRUE(dst.is_pure_int64);
        EXPECT_EQ(sorted_ints(dst), (std::vector<int64_t>{5, 6}));
        EXPECT_EQ(dst.numbers.size(), 0u);
        EXPECT_EQ(dst.val_min, 5.0);
        EXPECT_EQ(dst.val_max, 6.0);
        EXPECT_DOUBLE_EQ(dst.mean, 5.5);
        EXPECT_EQ(dst.exact_int_sum, 11);
        // The sample is sorted on a copy because only its contents matter here. With 0.0 or 1.0
        // left in it, later estimates would include values that the column counts as mismatches.
        std::vector<double> sample = dst.sample.values;
        std::sort(sample.begin(), sample.end());
        EXPECT_EQ(sample, (std::vector<double>{5.0, 6.0}));
    }
    // Only nulls on the int side: the bool moments are not copied in.
    ColumnAccumulator n = typed(CellKind::Int);
    n.add_null();
    ColumnAccumulator b = typed(CellKind::Bool);
    b.add_float(1.0);
    // Taking over the other side's moments whenever this side has no valid values would give a
    // mean of 1 here. The losing type has to be dealt with first.
    n.merge(b);
    EXPECT_EQ(n.valid_count, 0);
    EXPECT_EQ(n.mean, 0);
    EXPECT_TRUE(n.sample.values.empty());
}

// Text lengths come only from partials that recorded texts.
TEST(ColumnAccumulatorMerge, TextLengthsIgnoreValuesWithoutText) {
    ColumnAccumulator s = typed(CellKind::Str);
    s.add_null();
    ColumnAccumulator b = typed(CellKind::Bool);
    b.add_float(1.0);
    s.merge(b);
    EXPECT_EQ(s.type, CellKind::Str);
    EXPECT_EQ(s.valid_count, 1);  // under str the bool value stays valid
    // The untouched starting value shows that no length was recorded. Treating the bool as a text
    // of length 0 would pull the minimum down to 0 for good.
    EXPECT_EQ(s.min_str_len, INT64_MAX);
    EXPECT_EQ(s.text_count, 0);

    ColumnAccumulator t = typed(CellKind::Str);
    t.add_string("abcd", 4);
    s.merge(t);
    s.finalize_moments();
    EXPECT_EQ(s.min_str_len, 4);
    EXPECT_EQ(s.max_str_len, 4);
    // The mean divides by text_count, not valid_count. There are two valid values but one text, so
    // dividing by valid_count would give 2 instead of 4.
    EXPECT_DOUBLE_EQ(s.mean_str_len, 4.0);
}

// Five ones among eight values give mean 0.625 and m2 1.875. The split after three values yields
// means of 1/3 and 4/5, so the merged result may differ in the last bits, hence the small
// tolerances.
TEST(ColumnAccumulatorMerge, BoolPartialsMatchOneAccumulator) {
    const std::vector<double> values = {1, 0, 0, 1, 1, 1, 0, 1};
    ColumnAccumulator whole = typed(CellKind::Bool);
    for (double x : values) whole.add_float(x);
    ColumnAccumulator a = typed(CellKind::Bool), b = typed(CellKind::Bool);
    for (size_t i = 0; i < values.size(); ++i) (i < 3 ? a : b).add_float(values[i]);
    a.merge(b);
    EXPECT_NEAR(a.mean, whole.mean, 1e-15);
    EXPECT_NEAR(a.m2, whole.m2, 1e-14);
    EXPECT_EQ(a.val_min, whole.val_min);
    EXPECT_EQ(a.val_max, whole.val_max);
    EXPECT_EQ(a.valid_count, whole.valid_count);
}

// ---- merge equivalence ----

enum class Scenario { PureInt, Float, Str, Bool };

// Records one generated cell into `a`, driven by `op` so that the same
// stream can be replayed into any accumulator.
struct Cell {
    int kind;  // 0 null, 1 mismatch, 2 parse error, 3 int, 4 uint, 5 float, 6 text
    int64_t i = 0;
    uint64_t u = 0;
    double x = 0;
    std::string t;
};

// The case numbers must stay in step with the values generate assigns to Cell::kind. Any number
// outside 0 to 5 is recorded as text.
void record(ColumnAccumulator& a, const Cell& c) {
    switch (c.kind) {
        case 0: a.add_null(); break;
        case 1: a.add_mismatch(); break;
        case 2: a.add_parse_error(); break;
        case 3: a.add_int(c.i); break;
        case 4: a.add_uint(c.u); break;
        case 5: a.add_float(c.x); break;
        default: a.add_string(c.t.data(), c.t.size()); break;
    }
}

// One draw from 0 to 99 chooses the cell: below 8 a null, 8 to 11 a mismatch, 12 and 13 a parse
// error, and the rest a value suited to the scenario. The list is built once, so whole and split
// runs see identical cells.
std::vector<Cell> generate(Scenario s, size_t count, std::mt19937_64& rng) {
    std::vector<Cell> cells;
    std::uniform_int_distribution<int> pick(0, 99);
    std::uniform_int_distribution<int64_t> small(-1000, 1000);
    std::uniform_int_distribution<uint64_t> big(kTwo63, UINT64_MAX);
    std::uniform_real_distribution<double> real(-500.0, 2500.0);
    for (size_t i = 0; i < count; ++i) {
        Cell c;
        const int p = pick(rng);
        if (p < 8) {
            c.kind = 0;
        } else if (p < 12) {
            c.kind = 1;
        } else if (p < 14) {
            c.kind = 2;
        } else if (s == Scenario::PureInt) {
            // Draws 14 to 17 give large unsigned values, the rest small signed ones. Both fields
            // are filled, but record reads only the one that kind selects.
            c.kind = p < 18 ? 4 : 3;
            c.i = small(rng);
            // The results run from 2^63 to 2^63 + 49. Doubles are 2048 apart in that range, so all
            // of these round to 2^63 and only integer storage can keep them distinct.
            c.u = big(rng) % 50 + kTwo63;  // few distinct, so repeats happen
        } else if (s == Scenario::Float) {
            // Integers are mixed into the float stream so that partials lose purity at different
            // points, or perhaps not before a merge.
            c.kind = p < 50 ? 3 : 5;
            c.i = small(rng);
            // Negative zero compares equal to the 0 that the integer branch can produce, so the
            // later comparison of distinct numbers does not depend on which sign was kept.
            c.x = p % 3 == 0 ? -0.0 : real(rng);
        } else if (s == Scenario::Bool) {
            c.kind = 5;
            c.x = p % 2 ? 1.0 : 0.0;
        } else {
            c.kind = 6;
            // The remainder keeps the sign of the draw, so it runs from -89 to 89. With up to
            // three trailing x characters, lengths range from 2 ("v0") to 7 ("v-89xxx"), and a
            // long stream repeats texts.
            c.t = "v" + std::to_string(small(rng) % 90) + std::string(p % 4, 'x');
        }
        cells.push_back(std::move(c));
    }
    return cells;
}

CellKind kind_of(Scenario s) {
    switch (s) {
        case Scenario::PureInt: return CellKind::Int;
        case Scenario::Float: return CellKind::Float;
        case Scenario::Bool: return CellKind::Bool;
        default: return CellKind::Str;
    }
}

// The tolerance is relative, so it suits both a mean near 1000 and an m4 many orders of magnitude
// larger. If one side is 0 and the other is not, the check fails, because the allowed gap is a
// tiny fraction of the nonzero value.
void expect_close(double got, double want, const char* what) {
    const double tol = 1e-12 * std::max({std::fabs(got), std::fabs(want), 1e-300});
    EXPECT_NEAR(got, want, tol) << what;
}

// Counts, extremes and distinct values must match exactly, since the way cells are split cannot
// change them. Moments get a tolerance because floating-point additions happen in a different
// order.
void expect_equivalent(const ColumnAccumulator& got, const ColumnAccumulator& want) {
    EXPECT_EQ(got.type, want.type);
    EXPECT_EQ(got.total_count, want.total_count);
    EXPECT_EQ(got.null_count, want.null_count);
    EXPECT_EQ(got.valid_count, want.valid_count);
    EXPECT_EQ(got.type_mismatch_count, want.type_mismatch_count);
    EXPECT_EQ(got.parse_error_count, want.parse_error_count);
    expect_invariant(got);
    EXPECT_EQ(got.val_min, want.val_min);
    EXPECT_EQ(got.val_max, want.val_max);
    EXPECT_EQ(got.is_pure_int64, want.is_pure_int64);
    // The exact integer fields are compared only while the column is pure, and the sum only when
    // it fits; outside those conditions its value is not part of the expected result.
    if (want.is_pure_int64) {
        EXPECT_EQ(got.exact_int_min, want.exact_int_min);
        EXPECT_EQ(got.exact_int_max, want.exact_int_max);
        EXPECT_EQ(got.sum_overflow, want.sum_overflow);
        if (!want.sum_overflow) {
            EXPECT_EQ(got.exact_int_sum, want.exact_int_sum);
        }
    }
    EXPECT_EQ(sorted_ints(got), sorted_ints(want));
    EXPECT_EQ(sorted_uints(got), sorted_uints(want));
    EXPECT_EQ(sorted_numbers(got), sorted_numbers(want));
    EXPECT_EQ(sorted_texts(got), sorted_texts(want));
    EXPECT_EQ(got.min_str_len, want.min_str_len);
    EXPECT_EQ(got.max_str_len, want.max_str_len);
    expect_close(got.mean_str_len, want.mean_str_len, "mean_str_len");
    expect_close(got.mean, want.mean, "mean");
    expect_close(got.m2, want.m2, "m2");
    expect_close(got.m3, want.m3, "m3");
    expect_close(got.m4, want.m4, "m4");
    expect_close(got.variance, want.variance, "variance");
    expect_close(got.skewness, want.skewness, "skewness");
    expect_close(got.kurtosis, want.kurtosis, "kurtosis");
    EXPECT_EQ(got.null_pct, want.null_pct);
    // Only the sample's size is compared, so its contents are free to depend on how the cells were
    // split.
    EXPECT_EQ(got.sample.values.size(), want.sample.values.size());
}

TEST(ColumnAccumulatorMerge, SplitsMergeToTheSameResult) {
    // The fixed seed makes a failing split repeatable. The one generator is shared by all
    // scenarios, so adding or removing a draw changes the data of everything after it.
    std::mt19937_64 rng(20240611);
    for (Scenario s : {Scenario::PureInt, Scenario::Float, Scenario::Str, Scenario::Bool}) {
        for (size_t count : {size_t{40}, size_t{3000}}) {
            const std::vector<Cell> cells = generate(s, count, rng);
            ColumnAccumulator whole = typed(kind_of(s));
            for (const Cell& c : cells) record(whole, c);
            whole.finalize_moments();

            for (int parts = 2; parts <= 8; ++parts) {
                for (bool contiguous : {true, false}) {
                    std::vector<ColumnAccumulator> partial(parts, typed(kind_of(s)));
                    std::uniform_int_distribution<int> who(0, parts - 1);
                    std::vector<size_t> cuts;
                    // Cuts may coincide or fall on 0 or count, which leaves some partials empty.
                    // Merging from and into an empty accumulator is thus part of what gets tested.
                    for (int p = 1; p < parts; ++p) cuts.push_back(rng() % (count + 1));
                    std::sort(cuts.begin(), cuts.end());
                    for (size_t i = 0; i < cells.size(); ++i) {
                        // The number of cuts at or below i is the index of its part, which
                        // requires sorted cuts. With cuts {10, 25}, cell 9 goes to part 0, cell 10
                        // to part 1 and cell 25 to part 2. The other mode scatters cells at
                        // random, so partials overlap throughout the stream.
                        const int p = contiguous
                                          ? static_cast<int>(std::upper_bound(cuts.begin(), cuts.end(), i) -
                                                             cuts.begin())
                                          : who(rng);
                        record(partial[p], cells[i]);
                    }
                    for (int p = 1; p < parts; ++p) partial[0].merge(partial[p]);
                    // Finalizing waits until all partials are merged, because variance and the
                    // other derived figures have to come from the complete moments and counts.
                    partial[0].finalize_moments();
                    SCOPED_TRACE(testing::Message() << "scenario " << static_cast<int>(s) << " count "
                                                    << count << " parts " << parts << " contiguous "
                                                    << contiguous);
                    expect_equivalent(partial[0], whole);
                }
            }
        }
    }
}

}  // namespace
}  // namespace vorna
