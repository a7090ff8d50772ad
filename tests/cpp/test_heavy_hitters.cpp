/*
 * Feeds streams of numbers and texts to HeavyHitters while a std::map counts the same values
 * exactly, then holds the kept counts against that truth. Numbers go through one table and through
 * eight that are merged, and both must meet the same bound. Texts are looked up by the bytes the
 * table hands back, so damaged storage shows as an unknown text.
 */
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/heavy_hitters.h"

namespace vorna {
namespace {

// Every kept count is at most error_bound() below the truth (never above),
// and every value left out occurred at most error_bound() times.
void expect_within_bound(const HeavyHitters& h, const std::map<uint64_t, uint64_t>& truth) {
    std::map<uint64_t, uint64_t> kept;
    for (const auto& e : h.entries()) kept[e.key] = e.count;
    uint64_t n = 0, sum = 0;
    for (const auto& [key, c] : truth) {
        n += c;
        const auto it = kept.find(key);
        // A value that was not kept is estimated at zero, so the second assertion below then
        // bounds its whole true count.
        const uint64_t est = it == kept.end() ? 0 : it->second;
        ASSERT_LE(est, c) << key;
        ASSERT_LE(c - est, h.error_bound()) << key;
    }
    for (const auto& [key, c] : kept) sum += c;
    EXPECT_EQ(h.total(), n);
    // n - sum is the weight lost in reductions. Each unit of error must have cost at least
    // kCounters + 1 occurrences.
    EXPECT_LE(h.error_bound(), (n - sum) / (HeavyHitters::kCounters + 1));
}

TEST(HeavyHitters, BoundHoldsInOneStreamAndAfterMerging) {
    std::mt19937_64 rng(7);
    std::geometric_distribution<uint64_t> skewed(0.002);
    std::vector<uint64_t> values(2'000'000);
    // The shift by one makes 1 the most frequent value, which the last check of this test relies
    // on.
    for (auto& v : values) v = skewed(rng) + 1;
    std::map<uint64_t, uint64_t> truth;
    for (uint64_t v : values) ++truth[v];

    HeavyHitters one(false);
    for (uint64_t v : values) one.add_number(v, fmix64(v));
    expect_within_bound(one, truth);
    EXPECT_GT(one.error_bound(), 0u);  // the table did reduce

    std::vector<HeavyHitters> parts(8, HeavyHitters(false));
    // Gives each part one contiguous run of 250,000 values.
    for (size_t i = 0; i < values.size(); ++i) parts[i * 8 / values.size()].add_number(values[i], fmix64(values[i]));
    HeavyHitters merged = parts[0];
    for (size_t k = 1; k < parts.size(); ++k) merged.merge(parts[k]);
    expect_within_bound(merged, truth);
    // The value shown first is within the error bound of the most frequent.
    uint64_t best = 0, best_count = 0;
    for (const auto& e : merged.entries())
        if (e.count > best_count) best = e.key, best_count = e.count;
    EXPECT_GE(truth[best] + merged.error_bound(), truth[1]);
}

TEST(HeavyHitters, TextsKeepTheirBytesThroughReductions) {
    HeavyHitters h(true);
    std::map<std::string, uint64_t> truth;
    for (int i = 0; i < 200000; ++i) {
        // Four hot texts come up about 16,667 times each, while every cold text is unique, which
        // puts pressure on the table.
        const std::string t = (i % 3 == 0) ? "hot" + std::to_string(i % 4) : "cold-" + std::to_string(i);
        ++truth[t];
        h.add_text(t.data(), t.size(), text_set_hash(t.data(), t.size()));
    }
    for (const auto& e : h.entries()) {
        const std::string t(h.text(e));
        ASSERT_TRUE(truth.count(t)) << t;
        EXPECT_LE(e.count, truth[t]);
        EXPECT_LE(truth[t] - e.count, h.error_bound());
    }
    EXPECT_EQ(h.total(), 200000u);
}

}  // namespace
}  // namespace vorna
