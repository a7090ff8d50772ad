/*
 * Checks the running record of a column pair from its place in the pair array to the reported
 * correlation. Records come from two sources: real rows added one by one, where the arithmetic is
 * under test, and hand-set fields, where a coefficient must land exactly on a threshold. The
 * reporting tests put such records into an array through pair_index and read back what
 * compute_correlations keeps, labels and orders. The merge tests compare records built in parts
 * with one that took the rows in a single pass.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "core/pair_moments.h"

namespace vorna {
namespace {

// Adds the rows in the order given to one record with no merge, which makes the result the
// reference for the split runs.
PairMoments fed(const std::vector<std::pair<double, double>>& xy) {
    PairMoments p;
    for (const auto& [x, y] : xy) p.add(x, y);
    return p;
}

// Sets only the name and the type; the other profile fields keep their defaults.
ColumnProfile column(const std::string& name, const std::string& type) {
    ColumnProfile c;
    c.name = name;
    c.type_str = type;
    return c;
}

// A record whose coefficient is exactly r.
PairMoments with_r(double r, int64_t n = 10) {
    // With both m2 at 1, the co-moment divided by sqrt(1 * 1) is r itself, so no rounding can push
    // a value across a threshold. The default n of 10 is enough rows to be reported.
    PairMoments p;
    p.n = n;
    p.m2_a = 1;
    p.m2_b = 1;
    p.co_moment = r;
    return p;
}

// make_pair_array and pair_index must agree on one order, with the smaller column first. Zero or
// one column gives an empty array, and 7 columns give 21 records, each starting at n = 0.
TEST(PairIndex, MatchesTheArrayLayout) {
    for (int64_t cols = 0; cols <= 7; ++cols) {
        const std::vector<PairMoments> pairs = make_pair_array(cols);
        ASSERT_EQ(static_cast<int64_t>(pairs.size()), cols < 2 ? 0 : cols * (cols - 1) / 2);
        for (int64_t i = 0; i < cols; ++i)
            for (int64_t j = i + 1; j < cols; ++j) {
                const PairMoments& p = pairs[pair_index(i, j, cols)];
                EXPECT_EQ(p.col_a, i);
                EXPECT_EQ(p.col_b, j);
                EXPECT_EQ(p.n, 0);
            }
    }
}

TEST(PairMoments, PerfectCorrelations) {
    // The deviations are -1, 0, 1 and -2, 0, 2, so the m2 values are 2 and 8, the co-moment is 4,
    // and r = 4 / sqrt(16) = 1.
    const double up = pearson_r(fed({{1, 2}, {2, 4}, {3, 6}}));
    const double down = pearson_r(fed({{1, 6}, {2, 4}, {3, 2}}));
    EXPECT_NEAR(up, 1.0, 1e-15);
    EXPECT_NEAR(down, -1.0, 1e-15);
    EXPECT_NEAR(std::fabs(pearson_r(fed({{1, 5}, {2, 3}}))), 1.0, 1e-15);  // n = 2
    // A constant side has an m2 of zero; the result is defined as 0 instead of the NaN that 0 / 0
    // would give. A single row behaves the same way.
    EXPECT_EQ(pearson_r(fed({{1, 7}, {2, 7}, {3, 7}})), 0.0);              // constant side
    EXPECT_EQ(pearson_r(fed({{1, 7}})), 0.0);
    // Values near 1e100: the product of the sums overflows, r does not.
    EXPECT_NEAR(pearson_r(fed({{1e100, 3e100}, {2e100, 5e100}, {4e100, 9e100}})), 1.0, 1e-12);
}

TEST(PairMoments, StrengthLabels) {
    // The limits 0.9, 0.7 and 0.5 apply to the absolute value and belong to the stronger label:
    // 0.9 is very_strong, 0.8999999 only strong.
    const std::vector<std::pair<double, std::string>> cases = {
        {0.9, "very_strong"}, {-0.9, "very_strong"}, {1.0, "very_strong"}, {0.8999999, "strong"},
        {-0.7, "strong"},     {0.5, "moderate"},     {-0.6, "moderate"},   {0.49999, "weak"},
        {0.0, "weak"},
    };
    for (const auto& [r, label] : cases) EXPECT_STREQ(strength_label(r), label.c_str()) << r;
}

TEST(ComputeCorrelations, SelectsLabelsAndSorts) {
    const std::vector<ColumnProfile> cols = {column("a", "int"), column("b", "float"), column("flag", "bool"),
                                             column("c", "int"), column("s", "str"),   column("d", "float")};
    std::vector<PairMoments> pairs = make_pair_array(6);
    // Expects i < j, and the 6 must match the column count the array was made with.
    auto at = [&](int i, int j) -> PairMoments& { return pairs[pair_index(i, j, 6)]; };
    at(0, 1) = with_r(0.5);      // reported, moderate
    at(0, 3) = with_r(-0.7);     // reported, negative strong
    at(1, 3) = with_r(0.49999);  // below the threshold
    at(1, 5) = with_r(0.9);      // very strong
    at(3, 5) = with_r(0.95, 1);  // n below 2
    at(0, 2) = with_r(1.0);      // bool never pairs
    at(4, 5) = with_r(1.0);      // str never pairs
    at(0, 5) = with_r(0.0);

    const std::vector<CorrelationResult> out = compute_correlations(cols, pairs);
    // Three records survive, ordered by absolute r: 0.9, then -0.7, then 0.5. A signed order would
    // put -0.7 last.
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].col_a, "b");
    EXPECT_EQ(out[0].col_b, "d");
    EXPECT_EQ(out[0].strength, "very_strong");
    EXPECT_EQ(out[0].direction, "positive");
    EXPECT_EQ(out[1].col_a, "a");
    EXPECT_EQ(out[1].col_b, "c");
    EXPECT_DOUBLE_EQ(out[1].r, -0.7);
    EXPECT_EQ(out[1].direction, "negative");
    EXPECT_EQ(out[1].strength, "strong");
    EXPECT_EQ(out[2].col_b, "b");
    EXPECT_EQ(out[2].strength, "moderate");

    EXPECT_TRUE(compute_correlations({column("a", "int")}, {}).empty());
}

// All three have |r| = 0.8, so ties must keep the array order (a,b), (a,c), (b,c). The second
// names then read "bcc", and the first name of the middle result tells the two c entries apart.
TEST(ComputeCorrelations, EqualStrengthKeepsColumnOrder) {
    const std::vector<ColumnProfile> cols = {column("a", "int"), column("b", "int"), column("c", "int")};
    std::vector<PairMoments> pairs = make_pair_array(3);
    pairs[pair_index(0, 1, 3)] = with_r(-0.8);
    pairs[pair_index(0, 2, 3)] = with_r(0.8);
    pairs[pair_index(1, 2, 3)] = with_r(0.8);
    const auto out = compute_correlations(cols, pairs);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].col_b + out[1].col_b + out[2].col_b, "bcc");
    EXPECT_EQ(out[1].col_a, "a");
}

// An empty record on either side must change nothing, so the values are compared exactly, not
// within a tolerance.
TEST(PairMoments, MergeEdgeCases) {
    PairMoments empty;
    PairMoments some = fed({{1, 2}, {3, 1}});
    PairMoments copy = some;
    copy.merge(empty);
    EXPECT_EQ(copy.n, 2);
    EXPECT_EQ(copy.m2_a, some.m2_a);
    empty.merge(some);
    EXPECT_EQ(empty.n, 2);
    EXPECT_EQ(empty.mean_a, some.mean_a);
    EXPECT_EQ(empty.co_moment, some.co_moment);
}

// The tolerance is relative to the larger magnitude, with 1e-300 as a floor for values at or near
// zero.
void expect_close(double got, double want, const char* what) {
    EXPECT_NEAR(got, want, 1e-12 * std::max({std::fabs(got), std::fabs(want), 1e-300})) << what;
}

TEST(PairMoments, SplitsMergeToTheSameResult) {
    std::mt19937_64 rng(77);
    std::normal_distribution<double> noise(0, 30);
    std::uniform_real_distribution<double> base(-1e3, 1e6);
    // Five values over up to 8 parts leave some parts empty, so merges with empty records occur
    // here as well.
    for (size_t count : {size_t{5}, size_t{5000}}) {
        std::vector<std::pair<double, double>> xy;
        for (size_t i = 0; i < count; ++i) {
            const double x = base(rng);
            // The slope gives y a spread of several hundred against noise of 30, so r is high but
            // not exactly 1.
            xy.emplace_back(x, 0.002 * x + noise(rng));
        }
        const PairMoments whole = fed(xy);
        for (int parts = 2; parts <= 8; ++parts) {
            std::vector<PairMoments> partial(parts);
            // Each row goes to a random part, so the parts interleave and differ in size, and
            // every part count draws a new split.
            for (const auto& v : xy) partial[rng() % parts].add(v.first, v.second);
            for (int p = 1; p < parts; ++p) partial[0].merge(partial[p]);
            SCOPED_TRACE(testing::Message() << count << " values over " << parts);
            // The count must be exact; the other fields may differ by rounding, since merging adds
            // in another order.
            EXPECT_EQ(partial[0].n, whole.n);
            expect_close(partial[0].mean_a, whole.mean_a, "mean_a");
            expect_close(partial[0].mean_b, whole.mean_b, "mean_b");
            expect_close(partial[0].m2_a, whole.m2_a, "m2_a");
            expect_close(partial[0].m2_b, whole.m2_b, "m2_b");
            expect_close(partial[0].co_moment, whole.co_moment, "co_moment");
            expect_close(pearson_r(partial[0]), pearson_r(whole), "r");
        }
    }
}

}  // namespace
}  // namespace vorna
