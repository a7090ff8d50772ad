// Throughput of the chunk plan alone: the sequential quote-tracking pass over
// the whole file that runs on the calling thread before any chunk task starts.
//
// Usage: bench_chunk_plan FILE [runs=7] [threads=8]
// Prints the median time of `runs` passes and the rate in GB/s (10^9 bytes
// per second). The file is read through once first so every pass starts with
// it in the page cache and mapped.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "csv/chunk_plan.h"
#include "csv/mapped_file.h"
#include "simd/kernel_table.h"

using namespace vorna;

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE [runs=7] [threads=8]\n", argv[0]);
        return 2;
    }
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;
    const int32_t threads = argc > 3 ? std::max(1, std::atoi(argv[3])) : 8;

    MappedFile file(argv[1]);
    if (!file.open() || file.bytes() == nullptr) {
        std::fprintf(stderr, "cannot map %s\n", argv[1]);
        return 1;
    }
    const char* data = file.bytes();
    const uint64_t len = file.length();

    // Touch every page so the first timed pass pays no page faults.
    uint64_t sink = 0;
    for (uint64_t i = 0; i < len; i += 4096) sink += static_cast<unsigned char>(data[i]);

    const char* variant = kernel_variant_name(kernel_table().variant);

    std::vector<double> seconds;
    ChunkPlan plan;
    for (int r = 0; r < runs; ++r) {
        const auto t0 = std::chrono::steady_clock::now();
        plan = plan_chunks(data, len, threads, '"', 0);
        const auto t1 = std::chrono::steady_clock::now();
        seconds.push_back(std::chrono::duration<double>(t1 - t0).count());
        sink += static_cast<uint64_t>(plan.count);
    }
    std::vector<double> sorted = seconds;
    std::sort(sorted.begin(), sorted.end());
    const double median = sorted[sorted.size() / 2];

    std::printf("file      %s (%.1f MB)\n", argv[1], static_cast<double>(len) / 1e6);
    std::printf("variant   %s, %d threads -> %d chunks%s\n", variant, threads, plan.count,
                plan.quoted_newline ? " (quoted line break: one chunk)" : "");
    std::printf("runs     ");
    for (double s : seconds) std::printf(" %.2f", s * 1e3);
    std::printf(" ms\n");
    std::printf("median    %.2f ms, %.2f GB/s\n", median * 1e3,
                static_cast<double>(len) / median / 1e9);
    return sink == 42 ? 3 : 0;  // keeps the page touches
}
