#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/column_accumulator.h"
#include "core/distinct_state.h"

namespace vorna {
namespace {

std::string text(size_t i) { return "text-" + std::to_string(i); }

void record_text(ExactTextState& s, const std::string& t) { s.record(t.data(), t.size()); }

TEST(ExactTextState, SmallListHoldsSixtyFourUntilAnyFurtherText) {
    for (bool repeat : {true, false}) {
        ExactTextState s;
        for (size_t i = 0; i < 63; ++i) record_text(s, text(i));
        record_text(s, text(5));  // a repeat while the list has room changes nothing
        EXPECT_EQ(s.small_list_size(), 63u);
        record_text(s, text(63));
        EXPECT_EQ(s.small_list_size(), 64u);
        EXPECT_EQ(s.size(), 64u);
        record_text(s, repeat ? text(0) : text(64));
        SCOPED_TRACE(repeat);
        EXPECT_EQ(s.small_list_size(), 0u);
        EXPECT_EQ(s.size(), repeat ? 64u : 65u);
    }
}

TEST(ExactTextState, EqualityIsWholeBytes) {
    ExactTextState s;
    const char bytes[] = {'a', '\0', 'b'};
    s.record(bytes, 3);
    s.record(bytes, 1);  // "a" is a prefix, not the same text
    s.record("", 0);
    s.record(nullptr, 0);
    s.record(bytes, 3);
    EXPECT_EQ(s.size(), 3u);
    for (size_t i = 0; i < 100; ++i) record_text(s, text(i));  // again in the set
    s.record(bytes, 1);
    s.record("", 0);
    EXPECT_EQ(s.size(), 103u);
}

// A group with exactly the limit stays exact; one more value overflows it for
// good, and later values are ignored.
TEST(ExactDistinct, LimitAndOverflowPerGroup) {
    for (size_t extra : {0u, 1u}) {
        const size_t n = kExactDistinctLimit + extra;
        const bool over = extra == 1;
        SCOPED_TRACE(n);

        ExactTextState t;
        for (size_t i = 0; i < n; ++i) record_text(t, text(i));
        EXPECT_EQ(t.overflowed(), over);
        EXPECT_EQ(t.size(), over ? 0u : n);

        ExactNumberState x;
        for (size_t i = 0; i < n; ++i) x.record(0.5 + static_cast<double>(i));
        EXPECT_EQ(x.overflowed(), over);
        EXPECT_EQ(x.size(), over ? 0u : n);

        // The two integer sets count together.
        ExactIntState k;
        for (size_t i = 0; i + 1 < n; ++i) k.record_int(-static_cast<int64_t>(i));
        k.record_uint(UINT64_MAX);
        EXPECT_EQ(k.overflowed(), over);
        EXPECT_EQ(k.size(), over ? 0u : n);

        if (over) {
            record_text(t, "late");
            x.record(-1);
            k.record_int(7);
            EXPECT_EQ(t.size() + x.size() + k.size(), 0u);
        }
    }
}

TEST(ExactTextState, MergeOfOverlappingHalves) {
    for (bool overlap : {true, false}) {
        ExactTextState a, b;
        for (size_t i = 0; i < 60000; ++i) record_text(a, text(i));
        const size_t first_b = overlap ? 30000 : 60000;
        for (size_t i = first_b; i < first_b + 60000; ++i) record_text(b, text(i));
        a.merge(b);
        SCOPED_TRACE(overlap);
        EXPECT_EQ(a.overflowed(), !overlap);
        EXPECT_EQ(a.size(), overlap ? 90000u : 0u);
    }
}

// Merges of sets of unequal sizes (a merge sizes its table once, then walks
// the other set in slot order when its table is at least as large) give
// exactly the union, for numbers (with a zero of the other side's sign)
// and texts.
TEST(ExactDistinct, MergeOfUnequalSetsIsTheUnion) {
    struct Case {
        size_t into, other, shared;
    };
    const Case cases[] = {{10, 70000, 5}, {70000, 10, 5}, {5000, 5000, 2500}, {0, 40000, 0},
                          {40000, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.into) + " into " + std::to_string(c.other));
        ExactNumberState na, nb;
        ExactTextState ta, tb;
        std::set<double> numbers;
        std::set<std::string> texts;
        const size_t other_first = c.into - c.shared;
        for (size_t i = 0; i < c.into; ++i) {
            na.record(0.25 * static_cast<double>(i) + 1);
            record_text(ta, text(i));
        }
        for (size_t i = other_first; i < other_first + c.other; ++i) {
            nb.record(0.25 * static_cast<double>(i) + 1);
            record_text(tb, text(i));
        }
        for (size_t i = 0; i < other_first + c.other; ++i) {
            if (i >= c.into && i < other_first) continue;
            numbers.insert(0.25 * static_cast<double>(i) + 1);
            texts.insert(text(i));
        }
        nb.record(-0.0);
        numbers.insert(0.0);
        na.merge(nb);
        ta.merge(tb);
        std::set<double> got_numbers;
        bool negative_zero = false;
        na.for_each([&](double x) {
            EXPECT_TRUE(got_numbers.insert(x).second) << "twice: " << x;
            if (x == 0) negative_zero = std::signbit(x);
        });
        EXPECT_EQ(got_numbers, numbers);
        EXPECT_TRUE(negative_zero);
        std::set<std::string> got_texts;
        ta.for_each([&](std::string_view t) { EXPECT_TRUE(got_texts.emplace(t).second); });
        EXPECT_EQ(got_texts, texts);
    }
}

TEST(ExactTextState, MergeTakesOtherSmallListAndOverflow) {
    ExactTextState a, b;
    record_text(a, "x");
    record_text(b, "y");
    record_text(b, "x");
    a.merge(b);
    EXPECT_EQ(a.small_list_size(), 0u);  // own list flushed first
    EXPECT_EQ(a.size(), 2u);

    ExactTextState full;
    for (size_t i = 0; i <= kExactDistinctLimit; ++i) record_text(full, text(i));
    ASSERT_TRUE(full.overflowed());
    ExactTextState c;
    record_text(c, "z");
    c.merge(full);
    EXPECT_TRUE(c.overflowed());
    EXPECT_EQ(c.size(), 0u);
    full.merge(a);  // an overflowed group stays overflowed
    EXPECT_TRUE(full.overflowed());
}

TEST(ExactNumberState, SignedZerosAreOneValueKeptAsFirstSeen) {
    for (bool negative_first : {false, true}) {
        ExactNumberState s;
        s.record(negative_first ? -0.0 : 0.0);
        s.record(negative_first ? 0.0 : -0.0);
        s.record(1.0);
        EXPECT_EQ(s.size(), 2u);
        std::vector<double> zeros;
        s.for_each([&](double x) {
            if (x == 0) zeros.push_back(x);
        });
        ASSERT_EQ(zeros.size(), 1u);
        EXPECT_EQ(std::signbit(zeros[0]), negative_first);
    }
    // A merge keeps this side's zero.
    ExactNumberState pos, neg;
    pos.record(0.0);
    neg.record(-0.0);
    pos.merge(neg);
    EXPECT_EQ(pos.size(), 1u);
    pos.for_each([](double x) { EXPECT_FALSE(std::signbit(x)); });
}

TEST(ExactIntState, MoveIntoNumbersContinuesThere) {
    ColumnAccumulator a;
    a.type = CellKind::Float;
    for (int64_t i = 0; i < 70000; ++i) a.add_int(i);
    a.add_int(int64_t{1} << 53);
    a.add_int((int64_t{1} << 53) + 1);  // rounds to 2^53 as a double
    a.add_uint(UINT64_MAX);
    EXPECT_EQ(a.ints.size(), 70003u);
    a.add_float(0.25);
    EXPECT_EQ(a.ints.size(), 0u);
    EXPECT_FALSE(a.numbers.overflowed());
    EXPECT_EQ(a.numbers.size(), 70003u);  // 70000 + 2^53 + 2^64 + 0.25
    a.add_float(0.25);
    a.add_float(0.75);
    EXPECT_EQ(a.numbers.size(), 70004u);
}

TEST(ExactIntState, MoveIntoNumbersOverflow) {
    // Integer overflow carries over to the numbers.
    ExactIntState over;
    for (size_t i = 0; i <= kExactDistinctLimit; ++i) over.record_int(static_cast<int64_t>(i));
    ExactNumberState numbers;
    over.move_into(numbers);
    EXPECT_TRUE(numbers.overflowed());

    // The numbers pass the limit while the integers move in.
    ExactIntState ints;
    for (int64_t i = 0; i < 60000; ++i) ints.record_int(i);
    ExactNumberState some;
    for (int64_t i = 0; i < 50000; ++i) some.record(0.5 + static_cast<double>(i));
    ints.move_into(some);
    EXPECT_TRUE(some.overflowed());
    EXPECT_EQ(ints.size(), 0u);
}

TEST(ExactIntState, MergeIntoPureOrImpureSide) {
    ExactIntState other;
    other.record_int(-3);
    other.record_uint(UINT64_MAX);

    ExactIntState pure;
    ExactNumberState pure_numbers;
    pure.record_int(-3);
    pure.merge(other, true, pure_numbers);
    EXPECT_EQ(pure.size(), 2u);
    EXPECT_EQ(pure_numbers.size(), 0u);

    ExactIntState moved;
    ExactNumberState numbers;
    numbers.record(-3.0);
    moved.merge(other, false, numbers);
    EXPECT_EQ(moved.size(), 0u);
    EXPECT_EQ(numbers.size(), 2u);

    // Overflow on either side: the pure side flags its integers, the impure
    // side its numbers.
    ExactIntState over;
    for (size_t i = 0; i <= kExactDistinctLimit; ++i) over.record_int(static_cast<int64_t>(i));
    ExactIntState p;
    ExactNumberState pn;
    p.merge(over, true, pn);
    EXPECT_TRUE(p.overflowed());
    EXPECT_FALSE(pn.overflowed());
    ExactIntState q;
    ExactNumberState qn;
    q.merge(over, false, qn);
    EXPECT_FALSE(q.overflowed());
    EXPECT_TRUE(qn.overflowed());
}

TEST(ExactDistinct, AccumulatorMergeAcrossTheLimit) {
    // Pure int partials: 60000 + 60000 with half shared.
    ColumnAccumulator a, b;
    a.type = b.type = CellKind::Int;
    for (int64_t i = 0; i < 60000; ++i) a.add_int(i);
    for (int64_t i = 30000; i < 90000; ++i) b.add_int(i);
    ColumnAccumulator c = a;
    a.merge(b);
    EXPECT_FALSE(a.ints.overflowed());
    EXPECT_EQ(a.ints.size(), 90000u);
    // The impure side takes the integers as numbers and passes the limit.
    ColumnAccumulator f;
    f.type = CellKind::Float;
    for (int64_t i = 0; i < 50000; ++i) f.add_float(0.5 + static_cast<double>(i));
    f.merge(c);
    EXPECT_TRUE(f.numbers.overflowed());
    EXPECT_FALSE(f.is_pure_int64);
}

}  // namespace
}  // namespace vorna

namespace vorna {
namespace {

// Integer streams for the two ways an integer set is held: in a bit window
// when its values span little, in a hash set otherwise, and the moves
// between them (a narrow start then a far value; a window across either end
// of the int64 range).
struct IntStream {
    const char* name;
    int64_t (*value)(std::mt19937_64& rng, int64_t i);
};

const IntStream kStreams[] = {
    {"narrow", [](std::mt19937_64& r, int64_t) { return static_cast<int64_t>(r() % 40000) + 7; }},
    {"wide", [](std::mt19937_64& r, int64_t) { return static_cast<int64_t>(r() % 40000) * 1000003; }},
    {"sequential", [](std::mt19937_64&, int64_t i) { return i + 5000000; }},
    {"narrow then far",
     [](std::mt19937_64& r, int64_t i) {
         return i == 30000 ? int64_t{1} << 40 : static_cast<int64_t>(r() % 20000) - 10000;
     }},
    {"at the lowest",
     [](std::mt19937_64& r, int64_t) { return INT64_MIN + static_cast<int64_t>(r() % 30000); }},
    {"at the highest",
     [](std::mt19937_64& r, int64_t) { return INT64_MAX - static_cast<int64_t>(r() % 30000); }},
    // A window opened on a small table, left for a wider spread, opened
    // again around that, left for good.
    {"codes widening",
     [](std::mt19937_64& r, int64_t i) {
         return i < 5000    ? static_cast<int64_t>(r() % 100)
                : i < 20000 ? static_cast<int64_t>(r() % 3000) - 1500
                : i == 30000 ? int64_t{1} << 40
                             : static_cast<int64_t>(r() % 20000);
     }},
};

std::set<int64_t> contents(const ExactIntState& s) {
    std::set<int64_t> out;
    s.for_each_int([&](int64_t v) { EXPECT_TRUE(out.insert(v).second) << "twice: " << v; });
    return out;
}

TEST(ExactIntState, EveryWayOfHoldingIntegersKeepsTheSameSet) {
    for (const IntStream& a : kStreams) {
        SCOPED_TRACE(a.name);
        std::mt19937_64 rng(5);
        ExactIntState s;
        std::set<int64_t> want;
        std::map<int64_t, uint64_t> counts;
        for (int64_t i = 0; i < 50000; ++i) {
            const int64_t v = a.value(rng, i);
            ++counts[v];
            // A repeat may be reported as new (while keys wait), never the
            // other way round: the sketch would miss the value.
            const bool is_new = want.insert(v).second;
            const bool reported_new = s.record_int(v);
            if (is_new) {
                ASSERT_TRUE(reported_new) << "value " << v << " at " << i;
            }
            if (i % 9973 == 0) {
                ASSERT_EQ(s.size(), want.size());
            }
        }
        EXPECT_EQ(contents(s), want);
        std::map<int64_t, uint64_t> got;
        s.for_each_int_counted([&](int64_t v, uint64_t c) { got[v] += c; });
        EXPECT_EQ(got, counts);

        // Merged with every other stream's set, as a pure column does.
        for (const IntStream& b : kStreams) {
            SCOPED_TRACE(b.name);
            std::mt19937_64 rng_b(6);
            ExactIntState t;
            std::set<int64_t> union_set = want;
            for (int64_t i = 0; i < 20000; ++i) {
                const int64_t v = b.value(rng_b, i);
                t.record_int(v);
                union_set.insert(v);
            }
            ExactIntState merged = s;
            ExactNumberState unused;
            merged.merge(t, true, unused);
            EXPECT_EQ(contents(merged), union_set);
            merged.record_int(123);
            union_set.insert(123);
            EXPECT_EQ(merged.size(), union_set.size());
        }

        ExactNumberState numbers;
        std::set<double> as_doubles;
        for (int64_t v : want) as_doubles.insert(static_cast<double>(v));
        s.move_into(numbers);
        EXPECT_EQ(numbers.size(), as_doubles.size());
    }
}

// Past the limit every value recorded reaches the summaries exactly once:
// the set's values with their counts when it overflows, the keys still
// deferred at that moment, and every later value.
TEST(ExactDistinct, OverflowHandsEveryValueToTheSummaries) {
    constexpr uint64_t kRecords = 3 * kExactDistinctLimit;
    const auto value = [](uint64_t i) { return i % 5 == 0 ? uint64_t{7} : i * 2654435761u % 1000003; };

    ExactTextState t;
    ExactNumberState x;
    ExactIntState v;
    for (uint64_t i = 0; i < kRecords; ++i) {
        const std::string s = text(value(i));
        t.record(s.data(), s.size());
        x.record(static_cast<double>(value(i)) + 0.5);
        v.record_int(static_cast<int64_t>(value(i)));
    }
    ASSERT_TRUE(t.overflowed() && x.overflowed() && v.overflowed());
    EXPECT_EQ(t.tail()->frequent.total(), kRecords);
    EXPECT_EQ(x.tail()->frequent.total(), kRecords);
    EXPECT_EQ(x.tail()->quantiles.count(), kRecords);
    EXPECT_EQ(v.tail()->frequent.total(), kRecords);
    EXPECT_EQ(v.tail()->quantiles.count(), kRecords);

    // Merging an exact side into an overflowed one, and moving overflowed
    // integers into numbers, keep the totals.
    ExactNumberState small;
    for (int i = 0; i < 10; ++i) small.record(1.0);
    x.merge(small);
    EXPECT_EQ(x.tail()->frequent.total(), kRecords + 10);
    ExactNumberState numbers;
    numbers.record(0.25);
    v.move_into(numbers);
    EXPECT_TRUE(numbers.overflowed());
    EXPECT_EQ(numbers.tail()->quantiles.count(), kRecords + 1);
}

// Counts follow each value through the small list, the set, the window and
// merges.
TEST(ExactDistinct, CountsAddUpThroughMovesAndMerges) {
    ExactTextState a, b;
    for (int i = 0; i < 100; ++i) record_text(a, text(i % 3));
    for (int i = 0; i < 1000; ++i) record_text(b, text(i % 70));  // past the small list
    a.merge(b);
    uint64_t total = 0;
    a.for_each_counted([&](std::string_view t, uint64_t c) {
        total += c;
        if (t == text(0)) EXPECT_EQ(c, 34u + 15u);
    });
    EXPECT_EQ(total, 1100u);

    ExactIntState w;
    for (int i = 0; i < 20000; ++i) w.record_int(i % 9000);  // opens a window
    w.record_int(int64_t{1} << 40);                           // leaves it
    uint64_t sum = 0;
    w.for_each_int_counted([&](int64_t v, uint64_t c) {
        sum += c;
        if (v == 5) EXPECT_EQ(c, 3u);
    });
    EXPECT_EQ(sum, 20001u);
}


// A window opened for a small table is sized to its values, not to the
// room a table past the cache gets: a file of many short columns holds one
// per column (100 000 columns of 3 rows took 7.7 GB when each was 72 KiB).
TEST(ExactIntState, SmallTablesOpenSmallWindows) {
    ExactIntState codes;
    for (int i = 0; i < 5000; ++i) codes.record_int(i % 300 - 150);
    ASSERT_NE(codes.window(), nullptr);
    EXPECT_LE(codes.window()->words().size(), 1024u / 64);
    EXPECT_EQ(codes.size(), 300u);

    ExactIntState spread;  // three values far apart stay in the table
    for (int64_t v : {0, 1000, 2000}) spread.record_int(v);
    EXPECT_EQ(spread.window(), nullptr);
    EXPECT_EQ(spread.size(), 3u);
}

// Past the cache a window waits until the values are packed closely enough:
// a few thousand ids spread over half a million steps stay in their table
// (a window would take a megabyte), and open one once more values fill the
// spread, from a table that grew through deferred keys. Every count comes
// through either way.
TEST(ExactIntState, SparseValuesPastTheCacheWaitUntilPacked) {
    constexpr int64_t kSpread = 400000;
    const auto value = [](int64_t i) { return i * 7919 % kSpread; };
    ExactIntState sparse, filling;
    std::map<int64_t, uint64_t> expected_sparse, expected_filling;
    for (int64_t i = 0; i < 7000; ++i) {
        sparse.record_int(value(i));
        ++expected_sparse[value(i)];
    }
    EXPECT_EQ(sparse.window(), nullptr);
    for (int64_t i = 0; i < 60000; ++i) {
        const int64_t v = value(i % 30000);
        filling.record_int(v);
        ++expected_filling[v];
    }
    EXPECT_NE(filling.window(), nullptr);
    for (auto [state, expected] :
         {std::pair{&sparse, &expected_sparse}, std::pair{&filling, &expected_filling}}) {
        std::map<int64_t, uint64_t> got;
        state->for_each_int_counted([&](int64_t v, uint64_t c) { got[v] += c; });
        EXPECT_EQ(got, *expected);
    }
}

}  // namespace
}  // namespace vorna
