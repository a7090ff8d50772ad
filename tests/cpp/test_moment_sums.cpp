// Moments that neither overflow near the largest double nor cancel under a
// small spread, fed one value at a time, in blocks, and merged.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "core/column_accumulator.h"
#include "core/moment_sums.h"
#include "core/pair_moments.h"

namespace vorna {
namespace {

constexpr double kMax = std::numeric_limits<double>::max();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The finished accumulator of `values`, fed one at a time or in blocks of
// `block` (with a NaN gap in every block, as the scanner leaves them).
ColumnAccumulator finished(const std::vector<double>& values, size_t block) {
    ColumnAccumulator a;
    a.type = vorna::CellKind::Float;
    if (block == 0) {
        for (double x : values) a.add_float(x);
    } else {
        std::vector<double> buffer;
        for (size_t i = 0; i < values.size(); ++i) {
            a.add_float_hashed<false>(values[i], 0);
            buffer.push_back(values[i]);
            if (buffer.size() % 5 == 2) buffer.push_back(kNaN);
            if (buffer.size() >= block || i + 1 == values.size()) {
                a.add_moment_block(buffer.data(), buffer.size());
                buffer.clear();
            }
        }
    }
    a.finalize_moments();
    return a;
}

void expect_rel(double got, double want, double tol, const char* what) {
    EXPECT_LE(std::fabs(got - want), tol * std::fabs(want)) << what << ": " << got << " against " << want;
}

// Values up to the largest double: the sums of the one-at-a-time update
// used to overflow to NaN; now mean and standard deviation are finite and
// right, and only the variance (truly beyond the double range) is infinite.
// The vector loops of block_moments against the plain ones, on buffers of
// exactly each size (so a read past the end is caught under the address
// sanitizer), bit for bit: scaled and unscaled, with gaps, signed zeros and
// nothing but gaps.
TEST(MomentSums, BlockLoopsMatchThePlainLoopsBitForBit) {
    std::mt19937_64 rng(17);
    const std::vector<std::function<double(size_t)>> kinds = {
        [&](size_t) { return std::normal_distribution<double>(3, 2)(rng); },
        [&](size_t i) { return i % 3 == 1 ? kNaN : std::normal_distribution<double>(-1e6, 5)(rng); },
        [&](size_t i) { return i % 2 == 0 ? kMax * 0.75 : -kMax * 0.5; },  // the scaled sums
        [&](size_t i) { return i % 4 == 0 ? -0.0 : (i % 4 == 1 ? 0.0 : kNaN); },
        [&](size_t) { return kNaN; },
        [&](size_t i) { return std::ldexp(1.0 + static_cast<double>(i), static_cast<int>(i % 40) - 20); },
    };
    const auto bits = [](double x) { return std::bit_cast<uint64_t>(x); };
    for (size_t kind = 0; kind < kinds.size(); ++kind) {
        for (size_t rows = 0; rows <= 70; ++rows) {
            std::vector<double> v(rows);
            for (size_t i = 0; i < rows; ++i) v[i] = kinds[kind](i);
            const MomentSums a = block_moments(v.data(), rows);
            const MomentSums b = block_moments_general(v.data(), rows);
            SCOPED_TRACE("kind " + std::to_string(kind) + ", " + std::to_string(rows) + " rows");
            EXPECT_EQ(a.n, b.n);
            EXPECT_EQ(a.scale, b.scale);
            for (auto [x, y] : {std::pair{a.mean, b.mean}, {a.mean_low, b.mean_low}, {a.m2, b.m2},
                                {a.m3, b.m3}, {a.m4, b.m4}})
                EXPECT_EQ(bits(x), bits(y)) << x << " vs " << y;
        }
    }
}

TEST(MomentSums, ValuesNearTheLargestDouble) {
    const std::vector<double> xs = {1e308, kMax, -kMax, 1e308, 1e308, -1e308, kMax};
    // Long double holds these sums without overflow.
    long double s = 0;
    for (double x : xs) s += x;
    const long double mean = s / xs.size();
    long double m2 = 0, m3 = 0;
    for (double x : xs) {
        const long double d = x - mean;
        m2 += d * d;
        m3 += d * d * d;
    }
    const long double n = xs.size();
    const long double var = m2 / (n - 1);
    const double skew = static_cast<double>(n / ((n - 1) * (n - 2)) * m3 / (var * sqrtl(var)));
    for (size_t block : {0u, 3u, 64u}) {
        SCOPED_TRACE(block);
        const ColumnAccumulator a = finished(xs, block);
        expect_rel(a.mean, static_cast<double>(mean), 1e-15, "mean");
        expect_rel(a.stddev, static_cast<double>(sqrtl(var)), 1e-15, "stddev");
        EXPECT_TRUE(std::isinf(a.variance));
        expect_rel(a.skewness, skew, 1e-14, "skewness");
        EXPECT_TRUE(std::isfinite(a.kurtosis));
    }
}

// 1234567.8901234x: shifting every value by 1234567.8901234 is exact, and
// the shifted values have no large mean to cancel; the moments of both
// must agree. The one-at-a-time update gave skewness 0.0002 for -0.0122.
TEST(MomentSums, SmallSpreadAroundALargeMean) {
    std::mt19937_64 rng(3);
    const int digits[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 9, 9, 8, 8, 7, 6, 5, 4};
    std::vector<double> xs, shifted;
    const double base = 1234567.8901234;
    for (int i = 0; i < 20000; ++i) {
        const double x = base + digits[rng() % 18] * 1e-8;
        xs.push_back(x);
        shifted.push_back(x - base);  // exact: both within a factor of 2
    }
    const ColumnAccumulator want = finished(shifted, 0);
    for (size_t block : {0u, 64u, 256u}) {
        SCOPED_TRACE(block);
        const ColumnAccumulator a = finished(xs, block);
        expect_rel(a.variance, want.variance, 1e-12, "variance");
        expect_rel(a.skewness, want.skewness, 1e-10, "skewness");
        expect_rel(a.kurtosis, want.kurtosis, 1e-12, "kurtosis");
    }
}

// Partial results of every scale merge in any order to the same moments.
TEST(MomentSums, MergesAcrossScales) {
    std::mt19937_64 rng(9);
    std::vector<double> xs;
    for (int i = 0; i < 3000; ++i) {
        const double magnitudes[] = {1e-300, 1.0, 3e150, 1e300, 1.5e308};
        xs.push_back(magnitudes[rng() % 5] * (static_cast<double>(rng() % 2001) / 1000.0 - 1.0));
    }
    MomentSums whole = block_moments(xs.data(), xs.size());
    for (size_t cut : {1u, 700u, 2999u}) {
        SCOPED_TRACE(cut);
        MomentSums a = block_moments(xs.data(), cut);
        const MomentSums b = block_moments(xs.data() + cut, xs.size() - cut);
        MomentSums c = b;
        merge_moments(a, b);
        merge_moments(c, block_moments(xs.data(), cut));
        for (const MomentSums* m : {&a, &c}) {
            EXPECT_EQ(m->n, whole.n);
            EXPECT_EQ(m->scale, whole.scale);
            expect_rel(m->mean, whole.mean, 1e-13, "mean");
            expect_rel(m->m2, whole.m2, 1e-13, "m2");
            expect_rel(m->m4, whole.m4, 1e-13, "m4");
        }
    }
    // Zeros only, then tiny values: the zeros' record does not force its
    // scale on them, so their variance survives.
    MomentSums z;
    const double zeros[] = {0.0, -0.0, 0.0};
    const double tiny[] = {1e-300, 3e-300};
    merge_moments(z, block_moments(zeros, 3));
    merge_moments(z, block_moments(tiny, 2));
    EXPECT_EQ(z.n, 5);
    EXPECT_GT(z.m2, 0);
}

// r of columns near the largest double and of a tight spread.
TEST(MomentSums, PairRecordsNeitherOverflowNorCancel) {
    PairMoments huge, tight;
    std::mt19937_64 rng(4);
    for (int i = 0; i < 1000; ++i) {
        const double x = (rng() % 2 ? kMax : -1e308) * (rng() % 3 ? 1.0 : 0.5);
        huge.add(x, -x / 2);
        const double t = 1e9 + static_cast<double>(rng() % 7) * 0x1p-23;
        // y on a scale of its own: with both as tight as t the product of
        // the spreads would fall under the 1e-10 below which r is 0.
        tight.add(t, -(t - 1e9) * 0x1p23);
    }
    EXPECT_DOUBLE_EQ(pearson_r(huge), -1.0);
    EXPECT_DOUBLE_EQ(pearson_r(tight), -1.0);
}

}  // namespace
}  // namespace vorna
