// The block pair feeder alone, every variant this processor runs, on the
// same blocks: what the correlation costs per row block.
//
// Usage: bench_pair_feed [columns=40] [rows=4096] [runs=9]
// Every pair of `columns` numeric columns of `rows` rows (a tenth of the
// cells without a number), fed `runs` times per variant; prints each
// variant's median and its ratio to the scalar one.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "core/pair_moments.h"
#include "simd/kernel_table.h"
#include "simd/pair_feed.h"

using namespace vorna;

int main(int argc, char** argv) {
    const size_t columns = argc > 1 ? static_cast<size_t>(std::max(2, std::atoi(argv[1]))) : 40;
    const size_t rows = argc > 2 ? static_cast<size_t>(std::max(1, std::atoi(argv[2]))) : 4096;
    const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 9;

    std::mt19937_64 rng(3);
    std::normal_distribution<double> g(0.0, 1.0);
    std::vector<std::vector<double>> cols(columns, std::vector<double>(rows));
    for (auto& c : cols) {
        for (double& v : c) v = rng() % 10 == 0 ? std::nan("") : g(rng) * 100.0;
    }
    std::vector<PairMoments> records(columns * (columns - 1) / 2);
    std::vector<PairStream> streams;
    for (size_t a = 0, k = 0; a < columns; ++a) {
        for (size_t b = a + 1; b < columns; ++b, ++k) {
            streams.push_back({&records[k], cols[a].data(), cols[b].data()});
        }
    }

    double scalar_median = 0;
    FeedPairStreamsFn done[3] = {};
    size_t n_done = 0;
    for (KernelVariant v : runnable_kernel_variants()) {
        const FeedPairStreamsFn feed = kernel_table_for(v).feed_pair_streams;
        if (std::find(done, done + n_done, feed) != done + n_done) continue;
        done[n_done++] = feed;
        std::vector<double> seconds;
        for (int r = 0; r < runs; ++r) {
            std::fill(records.begin(), records.end(), PairMoments{});
            const auto t0 = std::chrono::steady_clock::now();
            feed(streams.data(), streams.size(), rows);
            const auto t1 = std::chrono::steady_clock::now();
            seconds.push_back(std::chrono::duration<double>(t1 - t0).count());
        }
        std::sort(seconds.begin(), seconds.end());
        const double median = seconds[seconds.size() / 2];
        if (v == KernelVariant::Scalar) scalar_median = median;
        std::printf("%-7s %zu pairs x %zu rows: median %.3f ms, %.2f ns per pair row, "
                    "%.2fx scalar\n",
                    kernel_variant_name(v), streams.size(), rows, median * 1e3,
                    median * 1e9 / static_cast<double>(streams.size() * rows),
                    scalar_median / median);
    }
    return records[0].n == 0 ? 1 : 0;
}
