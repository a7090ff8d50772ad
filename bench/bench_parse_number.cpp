// Cost of one numeric cell parse, for the cell shapes of the mixed benchmark
// file: ids, user ids and quantities for integers; amounts (2 decimals),
// discounts (0.ddd) and scores (d.ddde+dd) for reals.
//
// Usage: bench_parse_number [runs=9] [cells=1000000]
// Prints the median nanoseconds per parse over `runs` passes for each set.
// Cells lie back to back in one buffer, as they do in a mapped file.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "csv/cell.h"

namespace {

struct Cells {
    std::string bytes;
    std::vector<uint32_t> begin;  // one more than cells: the last is the end

    void add(const std::string& text) {
        begin.push_back(static_cast<uint32_t>(bytes.size()));
        bytes += text;
    }
    size_t size() const { return begin.size() - 1; }
};

std::string fixed_point(int64_t units, int decimals) {
    int64_t scale = 1;
    for (int k = 0; k < decimals; ++k) scale *= 10;
    std::string frac = std::to_string(units % scale);
    frac.insert(0, static_cast<size_t>(decimals) - frac.size(), '0');
    return std::to_string(units / scale) + "." + frac;
}

void make_cells(size_t count, Cells& ints, Cells& reals) {
    std::mt19937_64 rng(42);
    std::lognormal_distribution<double> cents(3.0, 1.0);
    for (size_t k = 0; k < count; ++k) {
        switch (k % 3) {
            case 0: ints.add(std::to_string(1 + rng() % 1000000)); break;
            case 1: ints.add(std::to_string(1 + rng() % 100000)); break;
            default: ints.add(std::to_string(1 + rng() % 20)); break;
        }
        switch (k % 3) {
            case 0: reals.add(fixed_point(static_cast<int64_t>(cents(rng) * 100 + 0.5), 2)); break;
            case 1: reals.add(fixed_point(static_cast<int64_t>(rng() % 1000), 3)); break;
            default: {
                const int64_t mantissa = 1000 + static_cast<int64_t>(rng() % 9000);
                const int exponent = static_cast<int>(rng() % 11) - 5;
                std::string e = std::to_string(exponent < 0 ? -exponent : exponent);
                if (e.size() < 2) e.insert(0, "0");
                reals.add(fixed_point(mantissa, 3) + "e" + (exponent < 0 ? "-" : "+") + e);
            }
        }
    }
    ints.begin.push_back(static_cast<uint32_t>(ints.bytes.size()));
    reals.begin.push_back(static_cast<uint32_t>(reals.bytes.size()));
}

template <class Parse>
double median_ns_per_cell(const Cells& cells, int runs, Parse parse) {
    std::vector<double> ns;
    for (int r = 0; r < runs; ++r) {
        const auto t0 = std::chrono::steady_clock::now();
        for (size_t k = 0; k < cells.size(); ++k) {
            parse(cells.bytes.data() + cells.begin[k], cells.begin[k + 1] - cells.begin[k]);
        }
        const auto t1 = std::chrono::steady_clock::now();
        ns.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count() /
                     static_cast<double>(cells.size()));
    }
    std::sort(ns.begin(), ns.end());
    return ns[ns.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
    const size_t count = argc > 2 ? static_cast<size_t>(std::max(1, std::atoi(argv[2]))) : 1000000;
    Cells ints, reals;
    make_cells(count, ints, reals);

    // The sums keep every result alive and show that both sets parsed.
    int64_t int_sum = 0;
    size_t failures = 0;
    const double int_ns = median_ns_per_cell(ints, runs, [&](const char* t, size_t n) {
        int64_t s = 0;
        uint64_t u = 0;
        if (vorna::parse_integer(t, n, s, u) == vorna::IntParse::Signed) {
            int_sum += s;
        } else {
            ++failures;
        }
    });
    double real_sum = 0;
    const double real_ns = median_ns_per_cell(reals, runs, [&](const char* t, size_t n) {
        double x = 0;
        if (vorna::parse_real(t, n, x)) {
            real_sum += x;
        } else {
            ++failures;
        }
    });
    std::printf("parse_integer %.2f ns/cell  parse_real %.2f ns/cell  (%zu cells each, median of %d)\n",
                int_ns, real_ns, ints.size(), runs);
    std::printf("checks: %lld %.17g failures %zu\n", static_cast<long long>(int_sum), real_sum,
                failures);
    return failures == 0 ? 0 : 1;
}
