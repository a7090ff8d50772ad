/*
 * Sorts arrays of doubles in place with a SortedBatch and checks each result against std::sort in
 * two ways. Values are compared with ==, which proves the order but cannot tell 0.0 from -0.0, so
 * the bit patterns before and after are compared as well. Each generated shape runs at sizes from
 * empty to 4096 through one shared sorter.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "core/sorted_batch.h"

namespace vorna {
namespace {

// Orders the raw 64-bit patterns as unsigned integers, not as numbers. Two vectors give equal
// results exactly when they hold the same bit patterns the same number of times, whatever their
// order, so a lost, doubled or altered value shows.
std::vector<uint64_t> sorted_bits(const std::vector<double>& v) {
    std::vector<uint64_t> b(v.size());
    if (!v.empty()) std::memcpy(b.data(), v.data(), v.size() * 8);  // an empty vector's data may be null
    std::sort(b.begin(), b.end());
    return b;
}

// Against std::sort on exact-size heap buffers: the same order (by value)
// and the same bits (no value altered, both zeros kept).
TEST(SortedBatch, MatchesComparisonSortOnEveryShape) {
    std::mt19937_64 rng(3);
    std::uniform_real_distribution<double> wide(-1e6, 1e6);
    std::uniform_int_distribution<int64_t> second(0, 2 * 365 * 86400), few(0, 9);
    const double tiny = std::numeric_limits<double>::denorm_min();
    const double big = std::numeric_limits<double>::max();
    const std::vector<std::pair<std::string, std::function<double(size_t)>>> shapes = {
        {"signed reals", [&](size_t) { return wide(rng); }},
        {"increasing", [](size_t i) { return static_cast<double>(i); }},
        {"decreasing", [](size_t i) { return -static_cast<double>(i) * 0.5; }},
        {"instants to the second", [&](size_t) { return static_cast<double>((1'672'531'200 + second(rng)) * 1'000'000); }},
        {"few values with both zeros",
         [&](size_t) {
             const int64_t k = few(rng);
             return k == 0 ? 0.0 : k == 1 ? -0.0 : static_cast<double>(k - 5);
         }},
        {"extremes",
         [&](size_t i) {
             const double pick[] = {tiny, -tiny, big, -big, 1.0, -1.0, 0.0, -0.0};
             return pick[(i * 7 + static_cast<size_t>(few(rng))) % 8];
         }},
    };
    // Reused for all shapes and sizes, so anything kept from a longer or different earlier sort
    // would show in a later one.
    SortedBatch sorter;
    for (const auto& [name, make] : shapes) {
        for (size_t n : {0, 1, 2, 63, 64, 65, 511, 512, 4096}) {
            SCOPED_TRACE(name + ", " + std::to_string(n) + " values");
            std::vector<double> ours(n);
            for (size_t i = 0; i < n; ++i) ours[i] = make(i);
            std::vector<double> ref = ours;
            std::sort(ref.begin(), ref.end());
            // Must be taken before the sort, which overwrites the input.
            const std::vector<uint64_t> bits = sorted_bits(ours);
            sorter.sort(ours.data(), ours.size());
            ASSERT_TRUE(std::equal(ours.begin(), ours.end(), ref.begin()));
            ASSERT_EQ(sorted_bits(ours), bits);
        }
    }
}

}  // namespace
}  // namespace vorna
