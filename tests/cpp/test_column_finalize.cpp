/*
 * Feeds small hand-made columns cell by cell into an accumulator and a distinct-value sketch, then
 * compares the finished profile with figures worked out by hand. Chained calls add the cells and a
 * closing call finalizes the moments before it builds the profile, so feeding has to be complete
 * by then. Exact results come from the accumulator and approximate distinct counts from the
 * sketch, which is why both must see the same values. The last test skips this path and adds up
 * ready-made column profiles into dataset totals.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/column_finalize.h"

namespace vorna {
namespace {

using Texts = std::vector<std::string>;

// One column as the pipeline sees it: accumulator plus its sketch, fed
// together the way cell processing does.
struct Column {
    ColumnAccumulator acc;
    // Backing store for the sketch, one byte per register. All zeros is the empty sketch.
    std::vector<uint8_t> regs = std::vector<uint8_t>(kSketchRegisters, 0);

    explicit Column(CellKind kind, std::string name = "c") {
        acc.type = kind;
        acc.name = std::move(name);
    }
    // Returns a short-lived view over regs. The state lives in the vector, so updates through one
    // view are seen by the next.
    DistinctSketch sketch() { return DistinctSketch(regs.data()); }
    Column& i(int64_t v) {
        acc.add_int(v);
        sketch().add_number(static_cast<double>(v));
        return *this;
    }
    Column& u(uint64_t v) {
        acc.add_uint(v);
        // The sketch hashes doubles, so integers too large for a double are rounded here, while
        // the accumulator gets the exact value.
        sketch().add_number(static_cast<double>(v));
        return *this;
    }
    Column& f(double x) {
        acc.add_float(x);
        // NaN and infinities reach the accumulator but not the sketch, so they add nothing to the
        // approximate distinct count.
        if (std::isfinite(x)) sketch().add_number(x);
        return *this;
    }
    Column& s(const std::string& t) {
        acc.add_string(t.data(), t.size());
        sketch().add_text(t.data(), t.size());
        return *this;
    }
    // Nulls bypass the sketch: they count as cells, never as a distinct value.
    Column& null(int times = 1) {
        for (int k = 0; k < times; ++k) acc.add_null();
        return *this;
    }
    ColumnProfile profile(ProfileSource source = ProfileSource::Csv) {
        acc.finalize_moments();
        return build_column_profile(acc, sketch(), source);
    }
};

TEST(TypeName, Codes) {
    // Codes 6 and -1 lie outside the named kinds and must read as "unknown", just as code 0 does.
    const std::vector<std::pair<int32_t, std::string>> cases = {
        {0, "unknown"}, {1, "int"}, {2, "float"}, {3, "str"}, {4, "bool"}, {5, "datetime"}, {6, "unknown"}, {-1, "unknown"}};
    for (const auto& [code, name] : cases) EXPECT_EQ(type_name(static_cast<CellKind>(code)), name) << code;
}

TEST(BuildColumnProfile, FloatColumn) {
    const ColumnProfile p = Column(CellKind::Float, "price").f(1.5).f(1.5).f(2).null().profile();
    EXPECT_EQ(p.name, "price");
    EXPECT_EQ(p.type_str, "float");
    EXPECT_EQ(p.total_count, 4);
    EXPECT_EQ(p.non_null_count, 3);
    EXPECT_EQ(p.valid_count, 3);
    EXPECT_EQ(p.missing_count, 1);
    EXPECT_DOUBLE_EQ(p.null_pct, 25.0);
    EXPECT_EQ(p.top_values, (Texts{"1.500000", "2.000000"}));
    EXPECT_EQ(p.unique_exact, 2);
    EXPECT_EQ(p.unique_approx, 2);
    EXPECT_TRUE(p.exact_unique_valid);
    // The share is taken over the 3 non-null values, not all 4 cells: 2 distinct of 3.
    EXPECT_DOUBLE_EQ(p.unique_pct, 100.0 * 2 / 3);
    EXPECT_FALSE(p.is_pure_int64);
    EXPECT_EQ(p.val_min, 1.5);
    EXPECT_EQ(p.val_max, 2.0);
    EXPECT_EQ(p.range, 0.5);
    EXPECT_DOUBLE_EQ(p.mean, 5.0 / 3);
    // The 16 bins span 1.5 to 2.0. Both 1.5 values land in the first, and the maximum itself
    // belongs to the last bin instead of falling past the end.
    EXPECT_EQ(p.histogram_bins[0], 2);
    EXPECT_EQ(p.histogram_bins[15], 1);
    EXPECT_EQ(p.min_str_len, 0);
    EXPECT_EQ(p.exact_int_sum, 0);
}

TEST(BuildColumnProfile, IntColumnTextsInByteOrder) {
    const ColumnProfile p = Column(CellKind::Int).i(10).i(9).i(-1).i(9).profile();
    // Order is by bytes, not by number: '-' sorts before the digits, and "10" before "9" because
    // '1' is less than '9'.
    EXPECT_EQ(p.top_values, (Texts{"-1", "10", "9"}));
    EXPECT_EQ(p.unique_exact, 3);
    EXPECT_TRUE(p.is_pure_int64);
    EXPECT_EQ(p.exact_int_min, -1);
    EXPECT_EQ(p.exact_int_max, 10);
    // Repeats count in the sum: 10 + 9 - 1 + 9 = 27.
    EXPECT_EQ(p.exact_int_sum, 27);
    EXPECT_EQ(p.val_min, -1.0);
    EXPECT_EQ(p.range, 11.0);
}

// Of the four pairings only texts from CSV keep the full list. The cut shortens what is shown and
// must leave both distinct counts at 150.
TEST(BuildColumnProfile, CutToHundredTexts) {
    struct Case {
        CellKind kind;
        ProfileSource source;
        size_t shown;
    };
    const std::vector<Case> cases = {
        {CellKind::Int, ProfileSource::Csv, 100},
        {CellKind::Int, ProfileSource::Arrow, 100},
        {CellKind::Str, ProfileSource::Csv, 150},
        {CellKind::Str, ProfileSource::Arrow, 100},
    };
    for (const Case& c : cases) {
        Column col(c.kind);
        for (int v = 0; v < 150; ++v) {
            if (c.kind == CellKind::Int) {
                col.i(1000 + v);
            } else {
                col.s("s" + std::to_string(1000 + v));
            }
        }
        const ColumnProfile p = col.profile(c.source);
        SCOPED_TRACE(testing::Message() << p.type_str << " arrow " << (c.source == ProfileSource::Arrow));
        EXPECT_EQ(p.unique_exact, 150);
        EXPECT_EQ(p.unique_approx, 150);
        ASSERT_EQ(p.top_values.size(), c.shown);
        // All numbers have four digits, so byte order equals numeric order and the last text shown
        // is 1099 after a cut to 100, or s1149 for the full 150.
        EXPECT_EQ(p.top_values.back(), (c.kind == CellKind::Int ? "" : "s") + std::to_string(1000 + c.shown - 1));
    }
}

TEST(BuildColumnProfile, TextsSortByUnsignedBytes) {
    // The first text starts with byte 0xc3. Compared as signed chars it would be negative and sort
    // ahead of "B"; as an unsigned byte it comes last.
    const ColumnProfile p = Column(CellKind::Str).s("\xc3\xa9").s("b").s("ab").s("a").s("").s("B").profile();
    EXPECT_EQ(p.top_values, (Texts{"", "B", "a", "ab", "b", "\xc3\xa9"}));
    EXPECT_EQ(p.min_str_len, 0);
    EXPECT_EQ(p.max_str_len, 2);
    // Lengths are 2, 1, 2, 1, 0 and 1 bytes, 7 over 6 texts. The empty text counts as a value.
    EXPECT_DOUBLE_EQ(p.mean_str_len, 7.0 / 6);
    EXPECT_EQ(p.mean, 0);
    EXPECT_EQ(p.histogram_bins, (std::array<int64_t, 16>{}));
}

TEST(BuildColumnProfile, OverflowedIntColumnFallsBackToSketch) {
    Column col(CellKind::Int);
    // The inclusive bound gives one distinct value more than the limit, just enough to end exact
    // tracking.
    for (int64_t v = 0; v <= static_cast<int64_t>(kExactDistinctLimit); ++v) col.i(v * 3);
    const ColumnProfile p = col.profile();
    EXPECT_FALSE(p.exact_unique_valid);
    EXPECT_EQ(p.unique_exact, -1);
    EXPECT_TRUE(p.top_values.empty());
    EXPECT_NEAR(p.unique_approx, 100001, 2000);
    // With no exact count, marked by -1, the percentage is based on the sketch's estimate.
    EXPECT_DOUBLE_EQ(p.unique_pct, 100.0 * p.unique_approx / 100001);
    EXPECT_TRUE(p.is_high_cardinality);
}

TEST(BuildColumnProfile, FlagThresholdsAreStrict) {
    struct Case {
        int nulls, distinct;
        bool high_nulls, high_cardinality;
    };
    // 10 values; null_pct = nulls / (10 + nulls), unique_pct = distinct * 10.
    const std::vector<Case> cases = {{0, 9, false, false}, {2, 10, false, true}, {5, 1, true, false}};
    // Worked out: 9 distinct of 10 is 90 percent and not flagged, 10 of 10 is. 2 nulls of 12 cells
    // is 16.7 percent and not flagged, 5 of 15 is 33.3 and is.
    for (const Case& c : cases) {
        Column col(CellKind::Str);
        col.null(c.nulls);
        // The modulo repeats values to reach the wanted count: with 9 distinct, v = 9 wraps to "0"
        // again.
        for (int v = 0; v < 10; ++v) col.s(std::to_string(v % c.distinct));
        const ColumnProfile p = col.profile();
        SCOPED_TRACE(testing::Message() << c.nulls << " nulls, " << c.distinct << " distinct");
        EXPECT_EQ(p.has_high_nulls, c.high_nulls) << p.null_pct;
        EXPECT_EQ(p.is_high_cardinality, c.high_cardinality) << p.unique_pct;
        EXPECT_EQ(p.is_constant, c.distinct == 1);
    }
    const ColumnProfile tiny = Column(CellKind::Int).null().i(1).i(2).i(3).i(4).profile();  // 20.0 exactly
    EXPECT_DOUBLE_EQ(tiny.null_pct, 20.0);
    // One null in five cells sits exactly on 20 percent, which must not raise the flag.
    EXPECT_FALSE(tiny.has_high_nulls);
}

TEST(BuildColumnProfile, BoolColumn) {
    // Bools are fed as 1 and 0, so the mean is the share of true values, 3 of 4.
    const ColumnProfile p = Column(CellKind::Bool).f(1).f(0).f(1).f(1).profile();
    EXPECT_EQ(p.type_str, "bool");
    EXPECT_DOUBLE_EQ(p.mean, 0.75);
    EXPECT_EQ(p.val_min, 0.0);
    EXPECT_EQ(p.val_max, 1.0);
    EXPECT_FALSE(p.is_pure_int64);
    EXPECT_EQ(p.histogram_bins, (std::array<int64_t, 16>{}));
    EXPECT_TRUE(p.top_values.empty());
    EXPECT_EQ(p.unique_exact, -1);
    EXPECT_FALSE(p.exact_unique_valid);
    // A bool column has no exact distinct set, so the 2 comes from the sketch alone.
    EXPECT_EQ(p.unique_approx, 2);
}

TEST(BuildColumnProfile, UnsignedIntColumn) {
    const ColumnProfile p = Column(CellKind::Int).u(18446744073709551615ULL).u(9223372036854775808ULL).profile();
    EXPECT_TRUE(p.is_pure_int64);
    // Both values exceed INT64_MAX, so no signed value was seen and the signed bounds come out
    // inverted, minimum above maximum. The column still counts as pure integers.
    EXPECT_EQ(p.exact_int_min, INT64_MAX);
    EXPECT_EQ(p.exact_int_max, INT64_MIN);
    EXPECT_EQ(p.exact_int_sum, 0);
    EXPECT_EQ(p.top_values, (Texts{"18446744073709551615", "9223372036854775808"}));
}

TEST(BuildColumnProfile, SumIsReportedWhenTheWholeSumFitsWhateverTheOrder) {
    // The partial sum passes INT64_MAX and comes back: the total fits.
    const ColumnProfile back = Column(CellKind::Int).i(INT64_MAX).i(1).i(-5).profile();
    EXPECT_TRUE(back.is_pure_int64);
    EXPECT_EQ(back.exact_int_sum, INT64_MAX - 4);
    EXPECT_EQ(back.exact_int_min, -5);
    EXPECT_EQ(back.exact_int_max, INT64_MAX);
    // A total that does not fit has no exact result, reported as 0.
    const ColumnProfile over = Column(CellKind::Int).i(INT64_MAX).i(-5).i(6).profile();
    // INT64_MAX - 5 + 6 is one past the range. The first two values alone would have fitted, so
    // the check has to be on the total.
    EXPECT_EQ(over.exact_int_sum, 0);
    const ColumnProfile mixed = Column(CellKind::Int).i(3).u(9223372036854775808ULL).profile();
    EXPECT_EQ(mixed.exact_int_sum, 0);
    // The unsigned value does not take part in the signed minimum, so 3 stands, although the sum
    // of both is out of range.
    EXPECT_EQ(mixed.exact_int_min, 3);
}

// An int column whose values became doubles (purity ended) writes them as
// integers, truncated and held to the 64-bit range.
TEST(BuildColumnProfile, IntColumnOfDoublesWrittenAsIntegers) {
    Column col(CellKind::Int);
    // The last literal is 2^53 + 1, which a double cannot hold; it rounds to 2^53, hence the text
    // ending in 992.
    col.f(-0.0).f(2.7).f(-2.7).f(1e20).f(-1e19).f(18446744073709551616.0).f(-0.5).f(9007199254740993.0);
    const ColumnProfile p = col.profile();
    EXPECT_FALSE(p.is_pure_int64);
    EXPECT_EQ(p.top_values, (Texts{"-2", "-9223372036854775808", "0", "0", "18446744073709551615",
                                   "18446744073709551615", "2", "9007199254740992"}));
    // Distinctness is decided on the doubles, not their texts. -0.0 and -0.5 both print "0", and
    // 1e20 and 2^64 both print the unsigned maximum, yet all eight count and the repeated texts
    // stay listed.
    EXPECT_EQ(p.unique_exact, 8);
}

TEST(BuildColumnProfile, SignedZeroTexts) {
    // The two zeros are one distinct value, and the one seen first decides whether the text
    // carries a sign.
    EXPECT_EQ(Column(CellKind::Float).f(0.0).f(-0.0).profile().top_values, Texts{"0.000000"});
    EXPECT_EQ(Column(CellKind::Float).f(-0.0).f(0.0).profile().top_values, Texts{"-0.000000"});
}

TEST(BuildColumnProfile, AllNullAndEmptyColumns) {
    struct Case {
        CellKind kind;
        bool exact;
    };
    const std::vector<Case> cases = {{CellKind::Int, true},      {CellKind::Float, true},
                                     {CellKind::Str, true},      {CellKind::Bool, false},
                                     {CellKind::Unknown, false}, {CellKind::Datetime, true}};
    for (const Case& c : cases) {
        const ColumnProfile p = Column(c.kind).null(3).profile();
        SCOPED_TRACE(p.type_str);
        EXPECT_DOUBLE_EQ(p.null_pct, 100.0);
        EXPECT_EQ(p.unique_approx, 0);
        EXPECT_EQ(p.unique_pct, 0);
        EXPECT_TRUE(p.has_high_nulls);
        // No distinct value at all also counts as constant.
        EXPECT_TRUE(p.is_constant);
        EXPECT_EQ(p.exact_unique_valid, c.exact);
        // 0 means an exact count of nothing, -1 that this kind keeps no exact count. Callers must
        // tell the two apart.
        EXPECT_EQ(p.unique_exact, c.exact ? 0 : -1);
        EXPECT_EQ(p.val_min, 0);
        EXPECT_EQ(p.val_max, 0);
        EXPECT_FALSE(p.is_pure_int64);
        EXPECT_EQ(p.exact_int_min, 0);
        EXPECT_EQ(p.min_str_len, 0);
        EXPECT_EQ(p.histogram_bins, (std::array<int64_t, 16>{}));
    }
    const ColumnProfile empty = Column(CellKind::Unknown).profile();
    EXPECT_EQ(empty.total_count, 0);
    // With zero cells the percentages are 0, not the NaN that dividing zero by zero would give.
    EXPECT_EQ(empty.null_pct, 0);
    EXPECT_EQ(empty.type_mismatch_pct, 0);
    EXPECT_EQ(empty.unique_exact, -1);
}

TEST(BuildColumnProfile, DatetimeColumn) {
    Column col(CellKind::Datetime);
    // Ticks are fed as doubles, out of order and with one repeat: the sum 345600 over 4 values
    // gives the mean 86400, with 3 distinct.
    for (double tick : {86400.0, 0.0, 172800.0, 86400.0}) col.f(tick);
    col.null();
    const ColumnProfile p = col.profile(ProfileSource::Arrow);
    EXPECT_EQ(p.type_str, "datetime");
    EXPECT_DOUBLE_EQ(p.mean, 86400.0);
    EXPECT_GT(p.variance, 0);
    EXPECT_EQ(p.val_min, 0.0);
    EXPECT_EQ(p.val_max, 172800.0);
    EXPECT_EQ(p.range, 172800.0);
    EXPECT_FALSE(p.is_pure_int64);
    // The exact integer fields stay 0 because no tick came in through the integer path.
    EXPECT_EQ(p.exact_int_min, 0);
    EXPECT_EQ(p.exact_int_max, 0);
    EXPECT_EQ(p.min_str_len, 0);
    EXPECT_EQ(p.max_str_len, 0);
    EXPECT_EQ(p.mean_str_len, 0);
    EXPECT_EQ(p.histogram_bins, (std::array<int64_t, 16>{}));
    EXPECT_TRUE(p.exact_unique_valid);
    EXPECT_EQ(p.unique_exact, 3);
    EXPECT_EQ(p.unique_approx, 3);
    EXPECT_EQ(p.top_values, (Texts{"0", "172800", "86400"}));
}

TEST(DatasetTotals, CountsKindsAndNulls) {
    DatasetProfile d;
    d.num_rows = 4;
    d.num_cols = 6;
    const std::vector<std::pair<std::string, int64_t>> columns = {
        {"int", 1}, {"float", 0}, {"bool", 2}, {"str", 1}, {"datetime", 0}, {"unknown", 4}};
    for (const auto& [type, nulls] : columns) {
        ColumnProfile p;
        p.name = type;
        p.type_str = type;
        p.null_count = nulls;
        append_column(d, p);
    }
    // Runs after the last column is appended, since the overall percentage needs the nulls of all
    // of them.
    finish_totals(d);
    ASSERT_EQ(d.columns.size(), 6u);
    EXPECT_EQ(d.columns[4].name, "datetime");
    EXPECT_EQ(d.num_numeric, 3);
    // Everything that is not int, float or bool lands in the string count: here str, datetime and
    // unknown.
    EXPECT_EQ(d.num_string, 3);
    EXPECT_EQ(d.total_null_cells, 8);
    // Cells are rows times columns as set by the caller, 4 * 6 = 24, and the nulls add up to 1 + 2
    // + 1 + 4 = 8.
    EXPECT_EQ(d.total_cells, 24);
    EXPECT_DOUBLE_EQ(d.overall_null_pct, 100.0 * 8 / 24);

    DatasetProfile none;
    none.num_cols = 3;
    finish_totals(none);
    EXPECT_EQ(none.total_cells, 0);
    // Columns without rows give zero cells, and the percentage must then be 0 instead of a
    // division by zero.
    EXPECT_EQ(none.overall_null_pct, 0);
}

}  // namespace
}  // namespace vorna
