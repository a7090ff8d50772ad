#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/past_limit.h"
#include "core/quantile_sketch.h"
#include "core/quantiles.h"

namespace vorna {
namespace {

// The largest normalised rank error over the reported levels: how far the
// fraction of values below (or up to) the reported value lies from q.
double worst_rank_error(const std::vector<double>& sorted, const std::vector<std::pair<double, double>>& qs) {
    const double n = static_cast<double>(sorted.size());
    double worst = 0;
    for (const auto& [q, v] : qs) {
        const double below = static_cast<double>(std::lower_bound(sorted.begin(), sorted.end(), v) - sorted.begin());
        const double upto = static_cast<double>(std::upper_bound(sorted.begin(), sorted.end(), v) - sorted.begin());
        // Any rank in [below, upto) names v.
        const double target = q * (n - 1);
        double err = 0;
        if (target < below) err = (below - target) / n;
        if (target >= upto) err = (target - upto + 1) / n;
        worst = std::max(worst, err);
    }
    return worst;
}

std::vector<double> draw(const std::string& kind, size_t n, uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::vector<double> v(n);
    std::uniform_real_distribution<double> uniform(-1e3, 1e3);
    std::lognormal_distribution<double> lognormal(3.0, 1.5);
    std::normal_distribution<double> low(-50, 5), high(80, 2);
    std::bernoulli_distribution pick(0.3);
    for (double& x : v) {
        if (kind == "uniform") x = uniform(rng);
        if (kind == "lognormal") x = lognormal(rng);
        if (kind == "bimodal") x = pick(rng) ? high(rng) : low(rng);
    }
    return v;
}

// 10^7 values of three shapes, in one stream and cut into 8 sketches merged
// in order: every level within 1% of its rank. Both ways values reach a
// sketch: one at a time, and in sorted batches through a column's tail.
TEST(QuantileSketch, RankErrorWithinOnePercentOnTenMillionValues) {
    constexpr size_t kN = 10'000'000;
    for (const char* kind : {"uniform", "lognormal", "bimodal"}) {
        SCOPED_TRACE(kind);
        std::vector<double> values = draw(kind, kN, 42);
        QuantileSketch one;
        for (double x : values) one.add(x);
        std::vector<QuantileSketch> parts(8);
        for (size_t i = 0; i < kN; ++i) parts[i * 8 / kN].add(values[i]);
        QuantileSketch merged = parts[0];
        for (size_t k = 1; k < parts.size(); ++k) merged.merge(parts[k]);

        NumberTail tail_one;
        for (double x : values) tail_one.add(x);
        tail_one.flush();
        std::vector<NumberTail> tail_parts(8);
        for (size_t i = 0; i < kN; ++i) tail_parts[i * 8 / kN].add(values[i]);
        NumberTail tail_merged = tail_parts[0];
        for (size_t k = 1; k < tail_parts.size(); ++k) tail_merged.merge(tail_parts[k]);
        tail_merged.flush();

        std::sort(values.begin(), values.end());
        const std::pair<const char*, const QuantileSketch*> sketches[] = {
            {"one stream", &one},
            {"merged from 8", &merged},
            {"batched, one stream", &tail_one.quantiles},
            {"batched, merged from 8", &tail_merged.quantiles},
        };
        for (const auto& [how, sketch] : sketches) {
            SCOPED_TRACE(how);
            EXPECT_EQ(sketch->count(), kN);
            const double e = worst_rank_error(values, sketch->quantiles(kQuantileLevels.data(), kQuantileLevels.size()));
            std::printf("%s, %s: worst rank error %.5f\n", kind, how, e);
            EXPECT_LT(e, 0.01);
        }
    }
}

TEST(QuantileSketch, WeightedValuesAndSmallStreams) {
    // Weights add up exactly, and a sketch that never compacted is exact.
    QuantileSketch s;
    s.add(5.0, 1000);
    s.add(1.0, 3);
    s.add(9.0);
    EXPECT_EQ(s.count(), 1004u);
    const double levels[] = {0.0, 0.5, 1.0};
    const auto q = s.quantiles(levels);
    EXPECT_EQ(q[0].second, 1.0);
    EXPECT_EQ(q[1].second, 5.0);
    EXPECT_EQ(q[2].second, 9.0);
    EXPECT_TRUE(QuantileSketch().quantiles(levels).empty());
}

TEST(QuantileSketch, SameInputSameState) {
    QuantileSketch a, b;
    for (int i = 0; i < 100000; ++i) {
        a.add(std::sin(i) * 1e3);
        b.add(std::sin(i) * 1e3);
    }
    EXPECT_EQ(a.levels(), b.levels());
    EXPECT_EQ(a.generator(), b.generator());
}

TEST(QuantileSketch, RestoreRefusesWeightsThatDoNotAddUp) {
    QuantileSketch s;
    EXPECT_FALSE(s.restore({{1.0, 2.0}}, 3, 1));
    EXPECT_FALSE(s.restore({}, 0, 1));
    EXPECT_TRUE(s.restore({{1.0}, {2.0}}, 3, 1));
    EXPECT_EQ(s.count(), 3u);
}

// The exact quantiles with counts equal numpy's linear interpolation over
// the values written out (reference computed here the same way numpy does).
TEST(ExactQuantiles, CountsActAsRepeatedValues) {
    std::vector<CountedValue<double>> counted = {{3.0, 2}, {-1.0, 1}, {10.0, 4}};
    const std::vector<double> flat = {-1, 3, 3, 10, 10, 10, 10};
    const auto got = exact_quantiles(counted);
    ASSERT_EQ(got.size(), kQuantileLevels.size());
    for (size_t k = 0; k < got.size(); ++k) {
        const double virt = (flat.size() - 1) * kQuantileLevels[k];
        const size_t lo = static_cast<size_t>(std::floor(virt));
        const double t = virt - lo;
        const double a = flat[lo], b = flat[std::min(lo + 1, flat.size() - 1)];
        const double want = t >= 0.5 ? b - (b - a) * (1 - t) : a + (b - a) * t;
        EXPECT_EQ(got[k].second, want) << kQuantileLevels[k];
    }
    std::vector<CountedValue<__int128>> big = {{INT64_MAX, 1}, {static_cast<__int128>(UINT64_MAX), 1}};
    EXPECT_EQ(exact_quantiles(big)[6].second, static_cast<double>(INT64_MAX) + 0.99 * (static_cast<double>(UINT64_MAX - INT64_MAX)));
}


// The selection against sorting the values out flat, for every size up to
// past the small-range cut, with many ties, heavy counts and sorted inputs
// (the pivot's worst case), as doubles and as integers.
template <class T>
std::vector<double> sorted_reference(const std::vector<CountedValue<T>>& counted) {
    std::vector<T> flat;
    for (const auto& v : counted) flat.insert(flat.end(), v.count, v.value);
    std::sort(flat.begin(), flat.end());
    std::vector<double> out;
    for (double q : kQuantileLevels) {
        const double virt = static_cast<double>(flat.size() - 1) * q;
        const size_t lo = static_cast<size_t>(std::floor(virt));
        const double t = virt - static_cast<double>(lo);
        const T a = flat[lo], b = flat[std::min(lo + 1, flat.size() - 1)];
        const double diff = static_cast<double>(b - a);
        out.push_back(t >= 0.5 ? static_cast<double>(b) - diff * (1 - t) : static_cast<double>(a) + diff * t);
    }
    return out;
}

TEST(ExactQuantiles, SelectionMatchesSortingEverySize) {
    std::mt19937_64 rng(7);
    for (int shape = 0; shape < 4; ++shape) {
        for (size_t n : {1, 2, 3, 5, 16, 17, 18, 33, 100, 1000, 4097}) {
            std::vector<CountedValue<double>> d;
            std::vector<CountedValue<__int128>> i;
            for (size_t k = 0; k < n; ++k) {
                // shape 0 distinct; 1 few values listed repeatedly; 2 heavy
                // counts; 3 ascending (each pivot the range's middle value).
                const int64_t v = shape == 1 ? static_cast<int64_t>(rng() % 5)
                                  : shape == 3 ? static_cast<int64_t>(k)
                                               : static_cast<int64_t>(rng() % 1000000) - 500000;
                const uint64_t c = shape == 2 ? 1 + rng() % 1000 : 1;
                d.push_back({static_cast<double>(v) * 0.5, c});
                i.push_back({v, c});
            }
            const auto want_d = sorted_reference(d);
            const auto want_i = sorted_reference(i);
            const auto got_d = exact_quantiles(d);
            const auto got_i = exact_quantiles(i);
            for (size_t q = 0; q < kQuantileLevels.size(); ++q) {
                EXPECT_EQ(got_d[q].second, want_d[q]) << "shape " << shape << " n " << n << " q " << q;
                EXPECT_EQ(got_i[q].second, want_i[q]) << "shape " << shape << " n " << n << " q " << q;
            }
        }
    }
}

// Doubles are selected by the bits of their keys: values of both signs and
// every magnitude, ranges that share all but their lowest bits, and bands
// of one exponent large enough to be read bits after bits.
TEST(ExactQuantiles, DoublesOfEveryMagnitudeMatchSorting) {
    std::mt19937_64 rng(11);
    const auto bits = [](uint64_t b) { double x; std::memcpy(&x, &b, 8); return x; };
    struct Shape {
        const char* what;
        std::function<double(size_t)> value;
    };
    const std::vector<Shape> shapes = {
        {"any finite bit pattern", [&](size_t) {
             for (;;) {
                 const double x = bits(rng());
                 if (std::isfinite(x)) return x;
             }
         }},
        {"one exponent band", [&](size_t) { return 1.0 + static_cast<double>(rng() % (1u << 20)) / (1u << 20); }},
        {"only the lowest bits differ", [&](size_t k) { return bits(0x4000000000000000ull + (k % 20000)); }},
        {"subnormals, zero and negatives", [&](size_t k) {
             return k == 0 ? -0.0 : (k % 3 == 0 ? -1.0 : 1.0) * bits(rng() % 5000);
         }},
        {"a few huge and tiny among ordinary", [&](size_t k) {
             return k % 97 == 0 ? 1e300 : k % 89 == 0 ? -1e-300 : static_cast<double>(rng() % 100000) / 7;
         }},
    };
    for (const Shape& shape : shapes) {
        for (size_t n : {6143, 6144, 6145, 70000}) {
            std::vector<CountedValue<double>> d;
            std::set<uint64_t> seen;  // a set holds each value once
            for (size_t k = 0; d.size() < n && k < 4 * n; ++k) {
                const double x = shape.value(k);
                uint64_t b;
                std::memcpy(&b, &x, 8);
                if ((b << 1) == 0) b = 0;
                if (!seen.insert(b).second) continue;
                d.push_back({x, 1 + rng() % 3});
            }
            const auto want = sorted_reference(d);
            const auto got = exact_quantiles(d);
            for (size_t q = 0; q < kQuantileLevels.size(); ++q)
                EXPECT_EQ(got[q].second, want[q]) << shape.what << " n " << n << " q " << q;
        }
    }
}

}  // namespace
}  // namespace vorna
