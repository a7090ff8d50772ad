// The block pair feeders against each other (bit for bit) and against
// PairMoments::add, row by row (up to rounding).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "record_loops.h"
#include "simd/pair_feed.h"

namespace vorna {
namespace {

// The order matters in one way: the test takes the results of the first variant listed as the bit
// pattern the others must repeat.
std::vector<std::pair<const char*, FeedPairStreamsFn>> feeders() {
    return vorna_test::kernel_variants(&KernelTable::feed_pair_streams);
}

// Compares the stored bytes, so 0.0 and -0.0 count as different and a NaN equals a NaN of the same
// bits; == would answer the opposite in both cases.
bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Columns with scattered NaN (no number), negative zeros, huge and tiny
// values; pairs over every column combination, in counts that leave every
// possible remainder of the vector groups; records that already hold rows.
TEST(PairFeed, EveryFeederMatchesRowByRowUpdates) {
    std::mt19937_64 rng(11);
    const double kNaN = std::numeric_limits<double>::quiet_NaN();
    // With 0 rows a feeder must leave the records as they were, holding just the two rows added
    // beforehand.
    for (const size_t rows : {0u, 1u, 7u, 8u, 9u, 16u, 63u, 64u, 300u}) {
        const size_t n_cols = 7;
        std::vector<std::vector<double>> cols(n_cols, std::vector<double>(rows));
        for (size_t c = 0; c < n_cols; ++c) {
            for (double& v : cols[c]) {
                switch (rng() % 8) {
                    case 0: v = kNaN; break;
                    case 1: v = -0.0; break;
                    // Up to 999 * 2^900: the value fits a double but its square does not, so the
                    // sums depend on the record's scale.
                    case 2: v = std::ldexp(static_cast<double>(rng() % 1000), 900); break;
                    // At most 999 * 2^-1060, which is subnormal, and its square would underflow to
                    // zero.
                    case 3: v = std::ldexp(static_cast<double>(rng() % 1000), -1060); break;
                    default: v = static_cast<double>(rng() % 100000) / 7.0 - 5000; break;
                }
            }
        }
        std::vector<std::pair<size_t, size_t>> pairs;
        for (size_t a = 0; a < n_cols; ++a)
            for (size_t b = a + 1; b < n_cols; ++b) pairs.emplace_back(a, b);
        // Seven columns give 21 pairs, and each prefix of 1 to 21 of them is fed in one call.
        for (size_t count = 1; count <= pairs.size(); ++count) {
            // Expected: every row through PairMoments::add after a few
            // earlier rows.
            std::vector<PairMoments> want(count);
            for (size_t i = 0; i < count; ++i) {
                // Two earlier rows that differ by pair, (0, -1.25) and (0.5, 0) for pair 0. They
                // also keep n at 2 or more, so the division by n below is sound.
                want[i].add(3.5 * static_cast<double>(i), -1.25);
                want[i].add(0.5, static_cast<double>(i));
                for (size_t r = 0; r < rows; ++r) {
                    const double x = cols[pairs[i].first][r];
                    const double y = cols[pairs[i].second][r];
                    // A row counts for a pair only when both sides are numbers. The feeders get
                    // the NaN unfiltered and have to drop such rows themselves.
                    if (!std::isnan(x) && !std::isnan(y)) want[i].add(x, y);
                }
            }
            std::vector<PairMoments> first;
            for (const auto& [name, feed] : feeders()) {
                std::vector<PairMoments> got(count);
                std::vector<PairStream> streams;
                for (size_t i = 0; i < count; ++i) {
                    got[i].add(3.5 * static_cast<double>(i), -1.25);
                    got[i].add(0.5, static_cast<double>(i));
                    // The stream points into got, which has its full size from the start, so the
                    // pointers stay valid while streams grows.
                    streams.push_back({&got[i], cols[pairs[i].first].data(),
                                       cols[pairs[i].second].data()});
                }
                feed(streams.data(), streams.size(), rows);
                if (first.empty()) first = got;
                for (size_t i = 0; i < count; ++i) {
                    SCOPED_TRACE(std::string(name) + " rows " + std::to_string(rows) + " pair " +
                                 std::to_string(i) + " of " + std::to_string(count));
                    const PairMoments& g = got[i];
                    const PairMoments& w = want[i];
                    const PairMoments& f = first[i];
                    EXPECT_EQ(g.n, w.n);
                    // The scales must match exactly, because the means and moments below are
                    // compared as stored, without bringing them to a common scale.
                    EXPECT_EQ(g.scale_a, w.scale_a);
                    EXPECT_EQ(g.scale_b, w.scale_b);
                    const double n = static_cast<double>(w.n);
                    // The spread is part of the tolerance because a mean can cancel to nearly
                    // zero, where a bound relative to the mean alone would be too tight.
                    EXPECT_NEAR(g.mean_a, w.mean_a, 1e-13 * (std::fabs(w.mean_a) + std::sqrt(w.m2_a / n)));
                    EXPECT_NEAR(g.mean_b, w.mean_b, 1e-13 * (std::fabs(w.mean_b) + std::sqrt(w.m2_b / n)));
                    EXPECT_NEAR(g.m2_a, w.m2_a, 1e-13 * w.m2_a);
                    EXPECT_NEAR(g.m2_b, w.m2_b, 1e-13 * w.m2_b);
                    // The co-moment can cancel too, so its error is measured against sqrt(m2_a *
                    // m2_b), the largest magnitude it can reach.
                    EXPECT_NEAR(g.co_moment, w.co_moment, 1e-13 * std::sqrt(w.m2_a * w.m2_b));
                    // Every variant gives the first one's bits.
                    EXPECT_TRUE(same_bits(g.mean_a, f.mean_a) && same_bits(g.mean_low_a, f.mean_low_a) &&
                                same_bits(g.mean_b, f.mean_b) && same_bits(g.mean_low_b, f.mean_low_b) &&
                                same_bits(g.m2_a, f.m2_a) && same_bits(g.m2_b, f.m2_b) &&
                                same_bits(g.co_moment, f.co_moment));
                }
            }
        }
    }
}

}  // namespace
}  // namespace vorna
