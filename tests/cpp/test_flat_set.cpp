#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <set>
#include <vector>

#include "core/flat_set.h"

namespace vorna {
namespace {

// Checked against std::set through every table size up to 2^17 slots and
// past it (where tables fill to four fifths), with repeats and the zero key.
TEST(FlatU64Set, EveryKeyOnceThroughEveryTableSize) {
    std::mt19937_64 rng(17);
    FlatU64Set set;
    std::set<uint64_t> model;
    std::vector<size_t> sizes;
    for (int i = 0; i < 130000; ++i) {
        // A narrow range half the time, so repeats are common.
        const uint64_t key = (i % 2 == 0) ? rng() % 40000 : rng();
        EXPECT_EQ(set.insert(key), model.insert(key).second) << key;
        if (set.capacity() != 0 && (sizes.empty() || sizes.back() != set.capacity()))
            sizes.push_back(set.capacity());
        ASSERT_LE((set.size() - (model.count(0) ? 1 : 0)) * 5, set.capacity() * 4);
        if (set.capacity() < (size_t{1} << 17))
            ASSERT_LE((set.size() - (model.count(0) ? 1 : 0)) * 2, set.capacity());
    }
    EXPECT_EQ(set.size(), model.size());
    std::vector<size_t> expected;
    for (size_t cap = 16; expected.size() < sizes.size(); cap *= 2) expected.push_back(cap);
    EXPECT_EQ(sizes, expected);
    EXPECT_GE(sizes.back(), size_t{1} << 17);

    std::set<uint64_t> seen;
    size_t visits = 0;
    set.for_each([&](uint64_t k) {
        ++visits;
        seen.insert(k);
    });
    EXPECT_EQ(visits, model.size());
    EXPECT_EQ(seen, model);
    for (uint64_t k : model) EXPECT_FALSE(set.insert(k)) << k;
}

TEST(FlatU64Set, ScatteredWalkVisitsEachIndexOnce) {
    for (size_t slots : {size_t{8}, size_t{16}, size_t{16384}, size_t{24576}, size_t{36864},
                         size_t{186624}}) {
        std::vector<int> hits(slots, 0);
        flat_detail::for_each_index_scattered(slots, [&](size_t i) { ++hits[i]; });
        for (size_t i = 0; i < slots; ++i) ASSERT_EQ(hits[i], 1) << slots << " " << i;
    }
}

}  // namespace
}  // namespace vorna
