#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/flat_set.h"

namespace vorna {
namespace {

// Checked against std::set through every table size up to 2^17 slots (from
// 2^16 on tables fill to four fifths, then seven eighths, and grow by a
// half, then a sixth), with repeats and the zero key.
TEST(FlatU64Set, EveryKeyOnceThroughEveryTableSize) {
    std::mt19937_64 rng(17);
    FlatU64Set set;
    std::set<uint64_t> model;
    std::vector<size_t> sizes;
    for (int i = 0; i < 150000; ++i) {
        // A narrow range half the time, so repeats are common.
        const uint64_t key = (i % 2 == 0) ? rng() % 40000 : rng();
        EXPECT_EQ(set.insert(key), model.insert(key).second) << key;
        if (set.capacity() != 0 && (sizes.empty() || sizes.back() != set.capacity()))
            sizes.push_back(set.capacity());
        ASSERT_LE((set.size() - (model.count(0) ? 1 : 0)) * 8, set.capacity() * 7);
        if (set.capacity() < (size_t{7} << 14))
            ASSERT_LE((set.size() - (model.count(0) ? 1 : 0)) * 5, set.capacity() * 4);
        if (set.capacity() < (size_t{1} << 16))
            ASSERT_LE((set.size() - (model.count(0) ? 1 : 0)) * 2, set.capacity());
    }
    EXPECT_EQ(set.size(), model.size());
    std::vector<size_t> expected;
    for (size_t cap = 16; cap <= (size_t{1} << 16); cap *= 2) expected.push_back(cap);
    expected.push_back(3 << 15);
    expected.push_back(7 << 14);
    expected.push_back(size_t{1} << 17);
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
                         size_t{98304}, size_t{186624}, size_t{40}}) {
        std::vector<int> hits(slots, 0);
        flat_detail::for_each_index_scattered(slots, [&](size_t i) { ++hits[i]; });
        for (size_t i = 0; i < slots; ++i) ASSERT_EQ(hits[i], 1) << slots << " " << i;
    }
}

// A decoded set takes the writer's table size only when a table of its
// keys can have it; anything else (a damaged or crafted field) gets the
// fewest slots, so the field can never make the reader allocate more.
TEST(FlatSet, SlotsFromHintTakesOnlyASizeTheKeysCanHave) {
    struct Case {
        size_t used, hint, slots;
    };
    const size_t k17 = size_t{1} << 17;
    const Case cases[] = {
        {100, 256, 256},          // the fewest
        {100, 512, 512},          // twice the fewest (a merge sized for both sides)
        {100, 1024, 256},         // more than twice
        {100, 384, 256},          // not a power of two
        {100, 128, 256},          // too small to hold them
        {100, 0, 256},            // none given
        {100, size_t{1} << 31, 256},
        {0, 16, 16},
        {0, 8, 16},
        {100000, k17, k17},       // four fifths full from 2^17 on
        {100000, 2 * k17, 2 * k17},
        {100000, 4 * k17, k17},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(flat_detail::slots_from_hint(c.used, c.hint), c.slots)
            << c.used << " keys, hint " << c.hint;
    }
}

TEST(FlatSet, KeySlotsFromHintTakesOnlyASizeTheKeysCanHave) {
    struct Case {
        size_t used, hint, slots;
    };
    const size_t k16 = size_t{1} << 16, k17 = size_t{1} << 17;
    const Case cases[] = {
        {100, 256, 256},
        {100, 384, 256},              // not a step of the growth below 2^16
        {30000, k16, k16},            // four fifths full from 2^16 on
        {30000, 3 << 15, 3 << 15},    // the step after it, twice at most
        {60000, 3 << 15, 3 << 15},
        {60000, k16, 3 << 15},        // too small to hold them
        {60000, 3 << 14, 3 << 15},    // not a step
        {60000, 5 << 15, 3 << 15},    // not a step
        {80000, 7 << 14, 7 << 14},    // seven eighths full
        {100001, 0, 7 << 14},         // the limit's set
        {100001, k17, k17},
        {100001, 4 * k17, 7 << 14},   // more than twice
    };
    for (const Case& c : cases) {
        EXPECT_EQ(flat_detail::key_slots_from_hint(c.used, c.hint), c.slots)
            << c.used << " keys, hint " << c.hint;
    }
}

// Keys listed in a table's slot order and inserted into a table of the same
// size land in the same places: the walk a decoded set relies on.
TEST(FlatSet, SlotOrderIntoTheSameSizeRebuildsTheTable) {
    std::mt19937_64 rng(5);
    FlatU64Set numbers;
    FlatTextSet texts;
    for (int i = 0; i < 20000; ++i) {
        numbers.insert(rng() | 1);
        const std::string t = "t" + std::to_string(rng() % 50000);
        texts.insert(t.data(), t.size());
    }
    FlatU64Set numbers2;
    numbers2.reserve_slots(numbers.capacity());
    std::vector<uint64_t> order;
    numbers.for_each_in_slot_order([&](uint64_t k, uint64_t) {
        order.push_back(k);
        EXPECT_TRUE(numbers2.insert(k));
    });
    EXPECT_EQ(numbers2.capacity(), numbers.capacity());
    std::vector<uint64_t> order2;
    numbers2.for_each_in_slot_order([&](uint64_t k, uint64_t) { order2.push_back(k); });
    EXPECT_EQ(order2.size(), order.size());

    FlatTextSet texts2;
    texts2.reserve_slots(texts.capacity(), 0);
    std::vector<std::string> text_order, text_order2;
    texts.for_each_in_slot_order([&](std::string_view t, uint64_t) {
        text_order.emplace_back(t);
        EXPECT_TRUE(texts2.insert(t.data(), t.size()));
    });
    texts2.for_each_in_slot_order([&](std::string_view t, uint64_t) { text_order2.emplace_back(t); });
    EXPECT_EQ(texts2.capacity(), texts.capacity());
    EXPECT_EQ(text_order2.size(), text_order.size());
    // Only keys whose probe wrapped past the table's end may move.
    size_t moved = 0;
    for (size_t i = 0; i < order.size(); ++i) moved += order[i] != order2[i];
    for (size_t i = 0; i < text_order.size(); ++i) moved += text_order[i] != text_order2[i];
    EXPECT_LT(moved, 40u);
}

// The walk for_each_slot_from_gap makes, filled into a table of the same
// size with no probing, puts every key back in its slot with its count,
// whatever the load and size (2^16 slots four fifths full, 3 * 2^15 and
// 7 * 2^14, which are not powers of two), with the zero key and counts past
// 16 bits.
TEST(FlatU64Set, WalkFromAGapRefillsTheSameSlots) {
    std::mt19937_64 rng(11);
    for (const size_t keys : {size_t{0}, size_t{1}, size_t{7}, size_t{5000}, size_t{37000},
                              size_t{52000}, size_t{60000}, size_t{99000}}) {
        FlatU64Set set;
        set.insert(0, 3);
        for (size_t i = 0; i < keys; ++i) set.insert(rng() % 4 == 0 ? rng() % 512 : rng(), 1 + rng() % 3);
        set.insert(12345, 70000);
        std::vector<uint64_t> listed, counts;
        set.for_each_slot_from_gap([&](uint64_t k, uint64_t c) {
            if (k == 0) return;
            listed.push_back(k);
            counts.push_back(c);
        });
        ASSERT_EQ(listed.size() + 1, set.size());
        listed.insert(listed.begin() + static_cast<long>(listed.size() / 2), 0);  // anywhere
        counts.insert(counts.begin() + static_cast<long>(counts.size() / 2), 3);
        FlatU64Set back;
        back.reserve_slots(set.capacity());
        size_t next = 0;
        ASSERT_TRUE(back.fill_in_slot_order(
            listed.size(), [&](size_t i) { return listed[i]; }, [&] { return counts[next++]; }))
            << keys;
        ASSERT_EQ(back.size(), set.size());
        EXPECT_EQ(back.zero_count(), 3u);
        for (size_t i = 0; i < set.capacity(); ++i) {
            ASSERT_EQ(back.key_at(i), set.key_at(i)) << keys << " slot " << i;
            ASSERT_EQ(back.count_in_slot(i), set.count_in_slot(i)) << keys << " slot " << i;
        }
    }
}

// Outside bytes may list anything. Whatever a listing is, the fill either
// refuses it (leaving the set empty, to take the keys one insert at a
// time) or builds a table where every key is found and none is held
// twice. Listings: a walk damaged by a repeated key (next to its first
// copy, or further back than the four slots compared at once), two keys
// swapped, a key dropped, keys in their numeric order, and one key moved
// to the front.
TEST(FlatU64Set, FillRefusesAnyListingThatIsNotAWalk) {
    std::mt19937_64 rng(3);
    FlatU64Set set;
    for (int i = 0; i < 8000; ++i) set.insert(rng() | 1);
    std::vector<uint64_t> walk;
    set.for_each_slot_from_gap([&](uint64_t k, uint64_t) {
        if (k != 0) walk.push_back(k);
    });
    const auto position = [&](uint64_t k) {
        return static_cast<size_t>(std::find(walk.begin(), walk.end(), k) - walk.begin());
    };
    // A run of seven keys: its first sits at its home, six slots before
    // the place a repeat of it after the run would take.
    size_t run = 1;
    while (!(set.key_at(run - 1) == 0 && set.key_at(run) != 0 && set.key_at(run + 6) != 0 &&
             set.key_at(run + 1) && set.key_at(run + 2) && set.key_at(run + 3) &&
             set.key_at(run + 4) && set.key_at(run + 5)))
        ASSERT_LT(++run, set.capacity() - 7);
    const uint64_t first = set.key_at(run);
    const size_t after_run = position(set.key_at(run + 6)) + 1;
    ASSERT_LT(after_run, walk.size());
    struct Case {
        const char* name;
        std::function<void(std::vector<uint64_t>&)> edit;
        bool refused;  // a repeated key must be refused; the rest may be
    };
    const Case cases[] = {
        {"unchanged", [](std::vector<uint64_t>&) {}, false},
        {"repeat next to it", [](std::vector<uint64_t>& w) { w.insert(w.begin() + 101, w[100]); }, true},
        {"repeat six slots on",
         [&](std::vector<uint64_t>& w) { w.insert(w.begin() + static_cast<long>(after_run), first); },
         true},
        {"repeat at the end", [](std::vector<uint64_t>& w) { w.push_back(w.front()); }, true},
        {"two swapped", [](std::vector<uint64_t>& w) { std::swap(w[10], w[2000]); }, false},
        {"one dropped", [](std::vector<uint64_t>& w) { w.erase(w.begin() + 50); }, false},
        {"sorted", [](std::vector<uint64_t>& w) { std::sort(w.begin(), w.end()); }, false},
        {"last first", [](std::vector<uint64_t>& w) { std::rotate(w.rbegin(), w.rbegin() + 1, w.rend()); }, false},
    };
    for (const Case& c : cases) {
        std::vector<uint64_t> listed = walk;
        c.edit(listed);
        FlatU64Set back;
        back.reserve_slots(set.capacity());
        const bool filled = back.fill_in_slot_order(
            listed.size(), [&](size_t i) { return listed[i]; }, [] { return uint64_t{1}; });
        if (c.refused) EXPECT_FALSE(filled) << c.name;
        if (!filled) {
            EXPECT_EQ(back.size(), 0u) << c.name;
            for (size_t i = 0; i < back.capacity(); ++i) ASSERT_EQ(back.key_at(i), 0u) << c.name;
            continue;
        }
        const std::set<uint64_t> distinct(listed.begin(), listed.end());
        EXPECT_EQ(back.size(), distinct.size()) << c.name;
        std::set<uint64_t> held;
        back.for_each([&](uint64_t k) { EXPECT_TRUE(held.insert(k).second) << c.name << " " << k; });
        for (uint64_t k : distinct) EXPECT_FALSE(back.insert(k, 0)) << c.name << " lost " << k;
    }
}

}  // namespace
}  // namespace vorna
