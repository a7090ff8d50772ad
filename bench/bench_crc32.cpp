// The partial format's checksum alone: GB/s of each CRC-32 form the
// processor runs on a buffer the size of the mixed benchmark file's partial
// profile (1,579,836 bytes), the median of many runs of a few passes each.
//
// Usage: bench_crc32 [bytes=1579836] [runs=201]

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "bench_clock.h"
#include "simd/crc32.h"
#include "simd/kernel_table.h"

using namespace vorna;

namespace {

volatile uint32_t g_sink = 0;

void time_form(const char* name, Crc32Fn f, const std::vector<uint8_t>& buf, int runs) {
    constexpr int kPasses = 4;  // a pass is ~0.1 ms: several per timing
    std::vector<double> gbps;
    f(buf.data(), buf.size());  // warm the caches
    for (int r = 0; r < runs; ++r) {
        const double t0 = cpu_ns();
        for (int p = 0; p < kPasses; ++p) g_sink = g_sink + f(buf.data(), buf.size());
        const double ns = (cpu_ns() - t0) / kPasses;
        gbps.push_back(static_cast<double>(buf.size()) / ns);
    }
    std::sort(gbps.begin(), gbps.end());
    const double median = gbps[gbps.size() / 2];
    std::printf("%-8s %6.2f GB/s  %7.1f us per pass  (min %.2f, max %.2f GB/s)\n", name, median,
                static_cast<double>(buf.size()) / median / 1e3, gbps.front(), gbps.back());
}

}  // namespace

int main(int argc, char** argv) {
    const size_t n = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1'579'836;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 201;
    std::vector<uint8_t> buf(n);
    std::mt19937_64 rng(3);
    for (auto& b : buf) b = static_cast<uint8_t>(rng());
    const CpuFeatures cpu = cpu_features();
    std::printf("%zu bytes, median of %d runs\n", n, runs);
    time_form("scalar", &crc32_scalar, buf, runs);
    if (cpu.pclmul) time_form("pclmul", &crc32_pclmul, buf, runs);
    if (cpu.vpclmul) time_form("vpclmul", &crc32_vpclmul, buf, runs);
    return static_cast<int>(g_sink & 0);
}
