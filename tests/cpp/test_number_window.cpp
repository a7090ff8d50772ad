// Numbers of a few decimals held as scaled integers in a window: the set
// they make must be the set of doubles a table makes, whichever way the
// values come and wherever the window has to widen or give up.
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/distinct_state.h"
#include "core/past_limit.h"
#include "csv/parse_number.h"

namespace vorna {
namespace {

struct NumberStream {
    const char* name;
    size_t n;
    std::function<double(std::mt19937_64&, size_t)> value;
    bool window_at_end;
};

double decimals(double units, int digits) { return units / std::pow(10.0, digits); }

const std::vector<NumberStream> kStreams = {
    {"four decimals, normal", 60000,
     [](std::mt19937_64& rng, size_t) {
         return decimals(std::round(std::normal_distribution<double>(0, 1)(rng) * 1e4), 4);
     },
     true},
    // The extremes creep outward all the way: the window widens again and again.
    {"two decimals, creeping out", 60000,
     [](std::mt19937_64&, size_t i) {
         const double k = static_cast<double>(i / 2);
         return decimals(i % 2 == 0 ? k : -k, 2);
     },
     true},
    {"zeros of both signs", 30000,
     [](std::mt19937_64& rng, size_t i) {
         if (i % 1000 == 7) return (i / 1000) % 2 == 0 ? -0.0 : 0.0;
         return decimals(static_cast<double>(rng() % 40000) - 20000, 3);
     },
     true},
    {"a value of more decimals midway", 40000,
     [](std::mt19937_64& rng, size_t i) {
         if (i == 20000) return 0.1234567890123;
         return decimals(static_cast<double>(rng() % 30000), 1);
     },
     false},
    {"a value far out midway", 40000,
     [](std::mt19937_64& rng, size_t i) {
         if (i == 20000) return 987654.3;
         return decimals(static_cast<double>(rng() % 30000), 1);
     },
     false},
    // Few numbers spread far apart: a window would cost many times the table.
    {"a few numbers spread far apart", 40000,
     [](std::mt19937_64& rng, size_t) {
         return decimals(static_cast<double>((rng() % 7000) * 71), 2);
     },
     false},
    {"reals with no short decimals", 30000,
     [](std::mt19937_64& rng, size_t) { return std::uniform_real_distribution<double>(0, 1)(rng); },
     false},
};

// Value -> count, both zeros under the sign recorded first.
using Contents = std::map<double, uint64_t>;

Contents contents(const ExactNumberState& s, bool& negative_zero) {
    Contents got;
    negative_zero = false;
    s.for_each_counted([&](double x, uint64_t c) {
        if (x == 0) negative_zero = std::signbit(x);
        got[x] += c;
    });
    return got;
}

struct Recorded {
    ExactNumberState state;
    Contents want;
    bool negative_zero = false;
};

Recorded record(const NumberStream& stream, uint64_t seed) {
    Recorded r;
    std::mt19937_64 rng(seed);
    bool zero_seen = false;
    for (size_t i = 0; i < stream.n; ++i) {
        const double x = stream.value(rng, i);
        if (x == 0 && !zero_seen) {
            zero_seen = true;
            r.negative_zero = std::signbit(x);
        }
        const bool is_new = r.want.find(x) == r.want.end();
        ++r.want[x];
        // A repeat may be reported as new (while keys wait), never the
        // other way round: the sketch would miss the value.
        const bool reported_new = r.state.record(x);
        if (is_new) EXPECT_TRUE(reported_new) << stream.name << ": " << x << " at " << i;
    }
    return r;
}

TEST(NumberWindow, HoldsTheSameSetAsATable) {
    for (const NumberStream& stream : kStreams) {
        SCOPED_TRACE(stream.name);
        const Recorded r = record(stream, 11);
        EXPECT_EQ(r.state.window() != nullptr, stream.window_at_end);
        EXPECT_EQ(r.state.size(), r.want.size());
        bool negative_zero;
        EXPECT_EQ(contents(r.state, negative_zero), r.want);
        EXPECT_EQ(negative_zero, r.negative_zero);

        // The sketch is paid every distinct value's hash, from either form.
        ExactNumberState owing;
        owing.owe_sketch();
        std::mt19937_64 rng(11);
        for (size_t i = 0; i < stream.n; ++i) owing.record(stream.value(rng, i));
        std::set<uint64_t> paid, expected;
        owing.pay_sketch([&](uint64_t h) { paid.insert(h); });
        for (const auto& [x, c] : r.want) expected.insert(fmix64(number_key(x)));
        EXPECT_EQ(paid, expected);
    }
}

// Fed as a CSV reader feeds them, with the decimal each text wrote: the
// window takes its integers from the texts, and the set is the same as
// from the doubles alone. Texts in the shortest form (trailing zeros gone,
// "-0" for the negative zero) and with six decimals (more than a window of
// four holds: those fall back to the double).
TEST(NumberWindow, DecimalsFromTheTextsGiveTheSameSet) {
    for (const NumberStream& stream : kStreams) {
        for (const bool six_decimals : {false, true}) {
            SCOPED_TRACE(std::string(stream.name) + (six_decimals ? ", six decimals" : ", shortest"));
            const Recorded plain = record(stream, 31);
            ExactNumberState from_texts;
            // The numbers the texts hold, with their counts: the stream's
            // own in the shortest form; six fixed decimals round the long
            // reals.
            Contents want;
            std::mt19937_64 rng(31);
            for (size_t i = 0; i < stream.n; ++i) {
                const double x = stream.value(rng, i);
                char text[64];
                const auto end = six_decimals ? std::to_chars(text, text + 64, x, std::chars_format::fixed, 6).ptr
                                              : std::to_chars(text, text + 64, x).ptr;
                double parsed;
                DecimalForm decimal;
                ASSERT_TRUE(parse_real(text, static_cast<size_t>(end - text), parsed, decimal));
                if (!six_decimals) ASSERT_EQ(std::bit_cast<uint64_t>(parsed), std::bit_cast<uint64_t>(x));
                ++want[parsed];
                from_texts.record_hashed(parsed, fmix64(number_key(parsed)), decimal);
            }
            if (!six_decimals) EXPECT_EQ(from_texts.window() != nullptr, plain.state.window() != nullptr);
            bool negative_zero;
            EXPECT_EQ(contents(from_texts, negative_zero), want);
            if (!six_decimals) EXPECT_EQ(negative_zero, plain.negative_zero);
        }
    }
}

// Every pair of forms merges to the union with its counts, also into an
// empty group (the first of a fold) and with windows of other decimals.
TEST(NumberWindow, MergesAreTheUnion) {
    for (const NumberStream& a : kStreams) {
        const Recorded ra = record(a, 21);
        for (const NumberStream& b : kStreams) {
            SCOPED_TRACE(std::string(a.name) + " + " + b.name);
            const Recorded rb = record(b, 22);
            ExactNumberState merged;
            merged.merge(ra.state);
            merged.merge(rb.state);
            Contents want = ra.want;
            for (const auto& [x, c] : rb.want) want[x] += c;
            bool negative_zero;
            EXPECT_EQ(contents(merged, negative_zero), want);
            if (ra.want.count(0.0) != 0) {
                EXPECT_EQ(negative_zero, ra.negative_zero);
            } else if (rb.want.count(0.0) != 0) {
                EXPECT_EQ(negative_zero, rb.negative_zero);
            }
            // Still recording after the merge.
            merged.record(0.5);
            want[0.5] += 1;
            EXPECT_EQ(merged.size(), want.size());
        }
    }
}

// Past the limit in the window, every value reaches the summaries once,
// those still deferred included.
TEST(NumberWindow, OverflowHandsEveryValueToTheSummaries) {
    constexpr uint64_t kRecords = 3 * kExactDistinctLimit;
    ExactNumberState x;
    std::mt19937_64 rng(3);
    for (uint64_t i = 0; i < kRecords; ++i) {
        x.record(decimals(static_cast<double>(rng() % 200000), 3));  // packed enough for a window
        if (i == 100000) ASSERT_NE(x.window(), nullptr);
    }
    ASSERT_TRUE(x.overflowed());
    EXPECT_EQ(x.window(), nullptr);
    EXPECT_EQ(x.tail()->frequent.total(), kRecords);
    EXPECT_EQ(x.tail()->quantiles.count(), kRecords);
}

}  // namespace
}  // namespace vorna
