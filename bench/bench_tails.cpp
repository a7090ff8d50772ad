// What a column costs per value once its exact distinct set has passed the
// limit: every later value goes to the column's summaries (past_limit.h).
// Times NumberTail on the shapes of the benchmark file's large columns (an
// increasing id, random instants in microseconds, a few hundred thousand
// repeated numbers) and TextTail on mostly distinct texts, in ns per value.
//
// Usage: bench_tails [N=4000000] [runs=5]

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "bench_clock.h"
#include "core/past_limit.h"

using namespace vorna;

namespace {

template <class F>
double best_ns_per_value(size_t n, int runs, F&& once) {
    double best = 1e300;
    for (int r = 0; r < runs; ++r) {
        const double t0 = cpu_ns();
        once();
        best = std::min(best, (cpu_ns() - t0) / static_cast<double>(n));
    }
    return best;
}

// Keeps the summaries' results alive so the work cannot be dropped.
volatile double g_sink = 0;

void time_numbers(const char* name, const std::vector<double>& values, int runs) {
    const double levels[] = {0.5};
    const double ns = best_ns_per_value(values.size(), runs, [&] {
        NumberTail tail;
        for (double x : values) tail.add(x);
        // Values held back in a batch reach the summaries here.
        [](auto& t) {
            if constexpr (requires { t.flush(); }) t.flush();
        }(tail);
        g_sink = g_sink + tail.quantiles.quantiles(levels)[0].second +
                 static_cast<double>(tail.frequent.error_bound());
    });
    std::printf("%-28s %7.1f ns/value\n", name, ns);
}

}  // namespace

int main(int argc, char** argv) {
    const size_t n = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 4'000'000;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
    std::mt19937_64 rng(11);

    std::vector<double> ids(n), instants(n), repeated(n);
    std::uniform_int_distribution<int64_t> second(0, 2 * 365 * 86400);
    std::uniform_int_distribution<int64_t> few(0, 299'999);
    for (size_t i = 0; i < n; ++i) {
        ids[i] = static_cast<double>(i + 1);
        instants[i] = static_cast<double>((1'672'531'200 + second(rng)) * 1'000'000);
        repeated[i] = static_cast<double>(few(rng)) * 0.25;
    }
    time_numbers("numbers: increasing ids", ids, runs);
    time_numbers("numbers: random instants", instants, runs);
    time_numbers("numbers: 300k repeated", repeated, runs);

    std::vector<std::string> texts(n);
    static const char* words[] = {"fast", "refund", "never", "buy", "works", "great", "slow", "item",
                                  "late", "again", "box", "price"};
    std::uniform_int_distribution<int> word(0, 11), count(2, 7);
    for (auto& t : texts) {
        const int k = count(rng);
        for (int w = 0; w < k; ++w) {
            if (w) t += ' ';
            t += words[word(rng)];
        }
    }
    const double ns = best_ns_per_value(n, runs, [&] {
        TextTail tail;
        for (const auto& t : texts) tail.add(t.data(), t.size());
        g_sink = g_sink + static_cast<double>(tail.frequent.error_bound());
    });
    std::printf("%-28s %7.1f ns/value\n", "texts: mostly distinct", ns);
    return 0;
}
