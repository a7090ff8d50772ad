// The window pair kernels against each other (bit for bit) and against
// PairMoments::add, row by row (up to rounding), on exact-size buffers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "core/pair_window.h"
#include "record_loops.h"
#include "simd/pair_gram.h"

namespace vorna {
namespace {

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// A job over `cols` (each padded to the stride) with working space of its
// own, every buffer exactly as large as the kernel may touch.
struct GramBuffers {
    GramBuffers(const std::vector<std::vector<double>>& cols, size_t rows)
        : n(cols.size()), stride((rows + kGramLanes - 1) / kGramLanes * kGramLanes) {
        values.assign(n * stride, 0.0);
        for (size_t i = 0; i < n; ++i)
            std::copy(cols[i].begin(), cols[i].end(), values.begin() + i * stride);
        centred.resize(n * stride);
        presence.resize(n * stride);
        shift.resize(n);
        sum.resize(n);
        square_sum.resize(n);
        count.resize(n);
        scale.resize(n);
        absent.resize(n * (stride / kGramFewAbsent));
        absent_count.resize(n);
        live.resize(n);
        job.values = values.data();
        job.centred = centred.data();
        job.presence = presence.data();
        job.shift = shift.data();
        job.scale = scale.data();
        job.count = count.data();
        job.absent = absent.data();
        job.absent_count = absent_count.data();
        job.sum = sum.data();
        job.square_sum = square_sum.data();
        job.live = live.data();
        job.stride = stride;
        job.rows = rows;
        job.columns = n;
    }
    size_t n, stride;
    std::vector<double> values, centred, presence, shift, sum, square_sum;
    std::vector<int64_t> count;
    std::vector<int32_t> scale, absent, absent_count, live;
    PairGramJob job;
};

// `sum` of a record at scale `from` re-expressed at scale `to` (power 1 for
// means, 2 for a column's m2; co-moments take one step per column).
double at_scale(double v, int32_t from, int32_t to, int power) {
    if (from == to || v == 0) return v;
    return std::ldexp(v, power * (from - to));
}

void expect_close(const PairMoments& g, const PairMoments& w) {
    EXPECT_EQ(g.n, w.n);
    if (w.n == 0) return;
    const int32_t sa = std::max(g.scale_a, w.scale_a), sb = std::max(g.scale_b, w.scale_b);
    const double n = static_cast<double>(w.n);
    const double wm2a = at_scale(w.m2_a, w.scale_a, sa, 2), gm2a = at_scale(g.m2_a, g.scale_a, sa, 2);
    const double wm2b = at_scale(w.m2_b, w.scale_b, sb, 2), gm2b = at_scale(g.m2_b, g.scale_b, sb, 2);
    const double wma = at_scale(w.mean_a, w.scale_a, sa, 1), gma = at_scale(g.mean_a, g.scale_a, sa, 1);
    const double wmb = at_scale(w.mean_b, w.scale_b, sb, 1), gmb = at_scale(g.mean_b, g.scale_b, sb, 1);
    const double wco = at_scale(at_scale(w.co_moment, w.scale_a, sa, 1), w.scale_b, sb, 1);
    const double gco = at_scale(at_scale(g.co_moment, g.scale_a, sa, 1), g.scale_b, sb, 1);
    EXPECT_NEAR(gma, wma, 1e-13 * (std::fabs(wma) + std::sqrt(wm2a / n)));
    EXPECT_NEAR(gmb, wmb, 1e-13 * (std::fabs(wmb) + std::sqrt(wm2b / n)));
    EXPECT_NEAR(gm2a, wm2a, 1e-13 * wm2a);
    EXPECT_NEAR(gm2b, wm2b, 1e-13 * wm2b);
    EXPECT_NEAR(gco, wco, 1e-13 * std::sqrt(wm2a * wm2b));
}

enum class Fill { Dense, FewAbsent, Sparse, Extreme };

double draw(std::mt19937_64& rng, Fill fill) {
    const double kNaN = std::numeric_limits<double>::quiet_NaN();
    const uint64_t d = rng() % 100;
    switch (fill) {
        case Fill::Dense: break;
        case Fill::FewAbsent:
            if (d < 2) return kNaN;
            break;
        case Fill::Sparse:
            if (d < 40) return kNaN;
            if (d < 45) return -0.0;
            break;
        case Fill::Extreme:
            if (d < 10) return kNaN;
            if (d < 15) return std::ldexp(static_cast<double>(rng() % 1000), 900);
            if (d < 20) return std::ldexp(static_cast<double>(rng() % 1000), -1060);
            break;
    }
    // Offset far from zero: centring matters.
    return 1e6 + static_cast<double>(rng() % 100000) / 7.0;
}

// Columns of every kind side by side (so pairs mix them), row counts that
// leave every remainder of the lanes, records that already hold rows.
TEST(PairGram, EveryKernelMatchesRowByRowUpdates) {
    const auto kernels = vorna_test::kernel_variants(&KernelTable::feed_pair_gram);
    std::mt19937_64 rng(17);
    const double kNaN = std::numeric_limits<double>::quiet_NaN();
    for (const size_t rows : {1u, 2u, 7u, 8u, 9u, 64u, 255u, 256u}) {
        const Fill fills[] = {Fill::Dense, Fill::FewAbsent, Fill::Sparse, Fill::Extreme,
                              Fill::Dense, Fill::FewAbsent, Fill::Dense, Fill::Sparse,
                              Fill::FewAbsent, Fill::Dense, Fill::Dense};
        std::vector<std::vector<double>> cols;
        for (Fill f : fills) {
            std::vector<double> c(rows);
            for (double& v : c) v = draw(rng, f);
            cols.push_back(std::move(c));
        }
        cols.push_back(std::vector<double>(rows, kNaN));  // no number at all
        cols.push_back(std::vector<double>(rows, 0.0));   // zeros only
        const size_t n = cols.size();
        std::vector<PairMoments> want = make_pair_array(static_cast<int64_t>(n));
        for (size_t k = 0; k < want.size(); ++k) {
            want[k].add(3.5 * static_cast<double>(k), -1.25);
            want[k].add(0.5, static_cast<double>(k));
        }
        std::vector<PairMoments> start = want;
        for (PairMoments& p : want)
            for (size_t r = 0; r < rows; ++r) {
                const double x = cols[p.col_a][r], y = cols[p.col_b][r];
                if (!std::isnan(x) && !std::isnan(y)) p.add(x, y);
            }
        std::vector<PairMoments> first;
        for (const auto& [name, kernel] : kernels) {
            GramBuffers b(cols, rows);
            std::vector<PairMoments> got = start;
            b.job.pairs = got.data();
            kernel(b.job);
            if (first.empty()) first = got;
            for (size_t k = 0; k < got.size(); ++k) {
                const PairMoments& g = got[k];
                const PairMoments& f = first[k];
                SCOPED_TRACE(std::string(name) + " rows " + std::to_string(rows) + " pair " +
                             std::to_string(g.col_a) + "," + std::to_string(g.col_b));
                expect_close(g, want[k]);
                EXPECT_TRUE(same_bits(g.mean_a, f.mean_a) && same_bits(g.mean_low_a, f.mean_low_a) &&
                            same_bits(g.mean_b, f.mean_b) && same_bits(g.mean_low_b, f.mean_low_b) &&
                            same_bits(g.m2_a, f.m2_a) && same_bits(g.m2_b, f.m2_b) &&
                            same_bits(g.co_moment, f.co_moment) && g.scale_a == f.scale_a &&
                            g.scale_b == f.scale_b);
            }
        }
    }
}

// Column a's spread lies almost all in the rows column b misses: the
// pair's sums cannot be the column's sums less those rows without losing
// digits to cancellation.
TEST(PairGram, FewAbsentRowsHoldingMostOfTheSpread) {
    const double kNaN = std::numeric_limits<double>::quiet_NaN();
    const size_t rows = 256;
    std::vector<std::vector<double>> cols(2, std::vector<double>(rows));
    for (size_t r = 0; r < rows; ++r) {
        const double small = 1e6 + static_cast<double>((r * 7919) % 1000) / 7.0;
        cols[0][r] = r < 4 ? 1e12 + static_cast<double>(r) : small;
        cols[1][r] = r < 4 ? kNaN : small * 0.5 + static_cast<double>(r % 3);
    }
    std::vector<PairMoments> want = make_pair_array(2);
    for (size_t r = 4; r < rows; ++r) want[0].add(cols[0][r], cols[1][r]);
    for (const auto& [name, kernel] : vorna_test::kernel_variants(&KernelTable::feed_pair_gram)) {
        SCOPED_TRACE(name);
        GramBuffers b(cols, rows);
        std::vector<PairMoments> got = make_pair_array(2);
        b.job.pairs = got.data();
        kernel(b.job);
        expect_close(got[0], want[0]);
    }
}

// Rows taken a few at a time, windows filling and flushing at any point:
// the records hold every row, as if added one by one.
TEST(PairGram, WindowTakesRowsInAnyPieces) {
    std::mt19937_64 rng(5);
    const size_t n = 5, total = 3 * PairWindow::kRows + 37;
    std::vector<std::vector<double>> cols(n, std::vector<double>(total));
    for (size_t i = 0; i < n; ++i)
        for (double& v : cols[i]) v = draw(rng, i % 2 == 0 ? Fill::FewAbsent : Fill::Sparse);
    std::vector<PairMoments> want = make_pair_array(static_cast<int64_t>(n));
    for (PairMoments& p : want)
        for (size_t r = 0; r < total; ++r) {
            const double x = cols[p.col_a][r], y = cols[p.col_b][r];
            if (!std::isnan(x) && !std::isnan(y)) p.add(x, y);
        }
    for (const size_t piece : {1u, 20u, 256u, 1000u}) {
        std::vector<PairMoments> got = make_pair_array(static_cast<int64_t>(n));
        PairWindow window(n);
        for (size_t r = 0; r < total;) {
            const size_t k = std::min({piece, window.room(), total - r});
            for (size_t i = 0; i < n; ++i) std::copy_n(cols[i].begin() + r, k, window.column(i));
            window.take(k, got.data());
            r += k;
        }
        window.flush(got.data());
        for (size_t k = 0; k < got.size(); ++k) {
            SCOPED_TRACE("piece " + std::to_string(piece) + " pair " + std::to_string(k));
            expect_close(got[k], want[k]);
        }
    }
}

// A window over some columns of a wider pair array (the Arrow road keeps a
// record for every column pair but feeds only its numeric columns) writes
// the bits a full-width window writes when the other columns hold nothing,
// and leaves the other records untouched.
TEST(PairGram, WindowOverSomeColumnsOfAWiderArray) {
    std::mt19937_64 rng(11);
    const size_t width = 7, total = 2 * PairWindow::kRows + 19;
    const std::vector<int32_t> position = {1, 3, 4, 6};
    const double kNaN = std::numeric_limits<double>::quiet_NaN();
    std::vector<std::vector<double>> cols(width, std::vector<double>(total, kNaN));
    for (size_t i = 0; i < position.size(); ++i)
        for (double& v : cols[static_cast<size_t>(position[i])])
            v = draw(rng, i % 2 == 0 ? Fill::FewAbsent : Fill::Sparse);

    std::vector<PairMoments> full = make_pair_array(static_cast<int64_t>(width));
    PairWindow all(width);
    std::vector<PairMoments> some = make_pair_array(static_cast<int64_t>(width));
    PairWindow part(position, width);
    for (size_t r = 0; r < total;) {
        const size_t k = std::min({size_t{100}, all.room(), total - r});
        for (size_t c = 0; c < width; ++c) std::copy_n(cols[c].begin() + r, k, all.column(c));
        for (size_t i = 0; i < position.size(); ++i)
            std::copy_n(cols[static_cast<size_t>(position[i])].begin() + r, k, part.column(i));
        all.take(k, full.data());
        part.take(k, some.data());
        r += k;
    }
    all.flush(full.data());
    part.flush(some.data());
    for (size_t k = 0; k < full.size(); ++k) {
        SCOPED_TRACE("pair " + std::to_string(k));
        const PairMoments &w = full[k], &g = some[k];
        EXPECT_EQ(g.col_a, w.col_a);
        EXPECT_EQ(g.col_b, w.col_b);
        EXPECT_EQ(g.n, w.n);
        for (const auto& [got, want] : {std::pair{g.mean_a, w.mean_a}, {g.mean_b, w.mean_b},
                                        {g.m2_a, w.m2_a}, {g.m2_b, w.m2_b},
                                        {g.co_moment, w.co_moment}})
            EXPECT_TRUE(same_bits(got, want)) << got << " vs " << want;
    }
    // The fed records are the four columns' pairs, and only those.
    size_t fed = 0;
    for (const PairMoments& p : some) fed += p.n > 0 ? 1 : 0;
    EXPECT_EQ(fed, position.size() * (position.size() - 1) / 2);
}

}  // namespace
}  // namespace vorna
