#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <numeric>
#include <set>
#include <vector>

#include "core/value_sample.h"

namespace vorna {
namespace {

using Bins = std::array<int64_t, 16>;

ValueSample offered(double first, size_t count) {
    ValueSample s;
    for (size_t i = 0; i < count; ++i) s.offer(first + static_cast<double>(i), static_cast<int64_t>(i + 1));
    return s;
}

TEST(ValueSample, FillsThenReplacesByTheGenerator) {
    ValueSample s = offered(0, 512);
    ASSERT_EQ(s.values.size(), 512u);
    for (size_t i = 0; i < 512; ++i) ASSERT_EQ(s.values[i], static_cast<double>(i));
    // From the initial state the first draw is 32987005: 32987005 mod 513 =
    // 79 is below 512, so the 513th value lands at 32987005 mod 512 = 381.
    s.offer(1000.0, 513);
    EXPECT_EQ(s.values[381], 1000.0);
    EXPECT_EQ(s.state, 0x01f7577d6a4da38eULL);
    // Second draw 2280396795: mod 514 = 329, position 507.
    s.offer(2000.0, 514);
    EXPECT_EQ(s.values[507], 2000.0);
    EXPECT_EQ(std::count(s.values.begin(), s.values.end(), 1000.0), 1);
}

// States chosen so that the next draw is a given r: the acceptance test is
// r mod n < 512, the position r mod 512, and r mod n is r once n passes 2^32.
TEST(ValueSample, AcceptanceBoundary) {
    struct Case {
        uint64_t state;  // the draw that follows is r
        uint32_t r;
        int64_t n;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {0x5d179b9921535015ULL, 1511, 1000, true},  // 511
        {0x8fb5c43e21535015ULL, 1512, 1000, false},  // 512
        {0x5f5d962a21535015ULL, 100, int64_t{1} << 33, true},
        {0x3c44f86e21535015ULL, 600, int64_t{1} << 33, false},
    };
    for (const Case& c : cases) {
        ValueSample s = offered(0, 512);
        s.state = c.state;
        s.offer(-1.0, c.n);
        ASSERT_EQ(s.state >> 32, c.r);
        SCOPED_TRACE(c.r);
        EXPECT_EQ(s.values[c.r % 512] == -1.0, c.accepted);
        EXPECT_EQ(std::count(s.values.begin(), s.values.end(), -1.0), c.accepted ? 1 : 0);
    }
}

TEST(ValueSample, StaysUniformOverALongStream) {
    ValueSample s = offered(0, 100000);
    ASSERT_EQ(s.values.size(), 512u);
    const double mean = std::accumulate(s.values.begin(), s.values.end(), 0.0) / 512;
    EXPECT_NEAR(mean, 50000, 5000);  // ~4 standard errors
    const auto late = std::count_if(s.values.begin(), s.values.end(), [](double v) { return v >= 512; });
    EXPECT_GT(late, 500);
}

TEST(ValueSample, MergeSmallCases) {
    ValueSample a = offered(0, 3), b = offered(100, 2);
    ValueSample empty;
    a.merge(empty, 3, 0);
    EXPECT_EQ(a.values, (std::vector<double>{0, 1, 2}));
    empty.merge(b, 0, 2);
    EXPECT_EQ(empty.values, (std::vector<double>{100, 101}));
    a.merge(b, 3, 2);
    EXPECT_EQ(a.values, (std::vector<double>{0, 1, 2, 100, 101}));
    const uint64_t before = a.state;
    ValueSample c = offered(1000, 507);
    a.merge(c, 5, 507);  // exactly 512: appended, no draws
    EXPECT_EQ(a.values.size(), 512u);
    EXPECT_EQ(a.state, before);
}

TEST(ValueSample, WeightedMergeWithZeroWeightOnOneSide) {
    // n_a = 0: the draws take nothing from A, but B has only 400, so 112 of A
    // fill the rest.
    ValueSample a = offered(0, 300), b = offered(1000, 400);
    a.merge(b, 0, 400);
    ASSERT_EQ(a.values.size(), 512u);
    const auto from_b = std::count_if(a.values.begin(), a.values.end(), [](double v) { return v >= 1000; });
    EXPECT_EQ(from_b, 400);
    EXPECT_EQ(std::set<double>(a.values.begin(), a.values.end()).size(), 512u);

    // n_b = 0: all of A, the rest from B.
    ValueSample c = offered(0, 300), d = offered(1000, 400);
    c.merge(d, 300, 0);
    ASSERT_EQ(c.values.size(), 512u);
    EXPECT_EQ(std::count_if(c.values.begin(), c.values.end(), [](double v) { return v < 1000; }), 300);
}

TEST(ValueSample, WeightedMergeFollowsTheWeights) {
    ValueSample a = offered(0, 512), b = offered(1e6, 512);
    a.merge(b, 30000, 10000);  // p = 0.75
    ASSERT_EQ(a.values.size(), 512u);
    const auto from_a = std::count_if(a.values.begin(), a.values.end(), [](double v) { return v < 1e6; });
    EXPECT_NEAR(from_a, 384, 45);
    EXPECT_EQ(std::set<double>(a.values.begin(), a.values.end()).size(), 512u);
}

TEST(HistogramBins, Cases) {
    std::vector<double> zero_to_299(300);
    std::iota(zero_to_299.begin(), zero_to_299.end(), 0.0);
    EXPECT_EQ(histogram_bins(zero_to_299, 0, 299, 300),
              (Bins{19, 19, 19, 18, 19, 19, 18, 19, 19, 18, 19, 19, 18, 19, 19, 19}));

    EXPECT_EQ(histogram_bins({7, 7, 7}, 7, 7, 1000), (Bins{1000}));  // the whole column in bin 0
    EXPECT_EQ(histogram_bins({}, 0, 0, 0), Bins{});
    EXPECT_EQ(histogram_bins({}, 1, 5, 10), Bins{});

    const ValueSample big = offered(0, 10000);
    const Bins b = histogram_bins(big.values, 0, 9999, 10000);
    EXPECT_EQ(std::accumulate(b.begin(), b.end(), int64_t{0}), 512);

    // A range wider than the largest double still spreads over the bins.
    const Bins wide = histogram_bins({-1.7e308, 0.0, 1.7e308}, -1.7e308, 1.7e308, 3);
    EXPECT_EQ(wide[0], 1);
    EXPECT_EQ(wide[8], 1);
    EXPECT_EQ(wide[15], 1);
}

}  // namespace
}  // namespace vorna
