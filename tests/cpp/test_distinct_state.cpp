#include <gtest/gtest.h>

#include <cmath>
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
    a.type = static_cast<int32_t>(CellKind::Float);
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
    a.type = b.type = static_cast<int32_t>(CellKind::Int);
    for (int64_t i = 0; i < 60000; ++i) a.add_int(i);
    for (int64_t i = 30000; i < 90000; ++i) b.add_int(i);
    ColumnAccumulator c = a;
    a.merge(b);
    EXPECT_FALSE(a.ints.overflowed());
    EXPECT_EQ(a.ints.size(), 90000u);
    // The impure side takes the integers as numbers and passes the limit.
    ColumnAccumulator f;
    f.type = static_cast<int32_t>(CellKind::Float);
    for (int64_t i = 0; i < 50000; ++i) f.add_float(0.5 + static_cast<double>(i));
    f.merge(c);
    EXPECT_TRUE(f.numbers.overflowed());
    EXPECT_FALSE(f.is_pure_int64);
}

}  // namespace
}  // namespace vorna
