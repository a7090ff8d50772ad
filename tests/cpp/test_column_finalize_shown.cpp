// Value texts are ordered through shortcuts (the shown values of a numeric
// column are picked without sorting every distinct value; texts are sorted
// by their first eight bytes first): the lists must still be exactly the
// full byte-wise sort, or its first hundred, whatever order the set hands
// the values out in, with texts of different lengths ("10" before "9"),
// distinct numbers that print alike (1e-9 and 2e-9 are both "0.000000"),
// and texts that share their first eight bytes or hold zero and 0xff bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/cell_kind.h"
#include "core/column_accumulator.h"
#include "core/column_finalize.h"
#include "core/datetime_text.h"
#include "core/distinct_sketch.h"

namespace {

using vorna::CellKind;

std::string percent_f(double x) {
    char buf[512];
    std::snprintf(buf, sizeof buf, "%f", x);
    return buf;
}

TEST(ShownNumericValues, FirstHundredOfTheFullSort) {
    struct Case {
        const char* name;
        CellKind kind;
        int count;
    };
    const Case cases[] = {
        {"floats", CellKind::Float, 5000},
        {"pure integers", CellKind::Int, 3000},
        {"integers after a real", CellKind::Int, 3000},
        {"fewer than shown", CellKind::Float, 60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vorna::ColumnAccumulator acc;
        acc.type = c.kind;
        std::vector<uint8_t> registers(vorna::kSketchRegisters, 0);
        const vorna::DistinctSketch sketch(registers.data());
        std::vector<std::string> want;
        uint64_t s = 7;
        const bool mixed_int = std::string(c.name) == "integers after a real";
        if (mixed_int) acc.add_float(0.5);  // ends purity: the integers become doubles
        for (int v = 0; v < c.count; ++v) {
            s = s * 6364136223846793005ULL + 1442695040888963407ULL;
            const int64_t r = static_cast<int64_t>(s >> 40) - (int64_t{1} << 23);
            if (c.kind == CellKind::Float) {
                // Every fifth value is tiny: several of them print as zero.
                const double x = v % 5 == 0 ? static_cast<double>(r) * 1e-15 : static_cast<double>(r) / 64.0;
                acc.add_float(x);
            } else {
                acc.add_int(r / (1 + v % 1000));  // many lengths
            }
        }
        if (c.kind == CellKind::Int && !mixed_int) acc.add_uint(UINT64_MAX);
        acc.finalize_moments();
        if (c.kind == CellKind::Float || mixed_int) {
            acc.numbers.for_each([&](double x) {
                want.push_back(c.kind == CellKind::Float ? percent_f(x)
                                                         : std::to_string(static_cast<int64_t>(x)));
            });
        } else {
            acc.ints.for_each_int([&](int64_t v) { want.push_back(std::to_string(v)); });
            acc.ints.for_each_uint([&](uint64_t v) { want.push_back(std::to_string(v)); });
        }
        const size_t distinct = want.size();
        std::sort(want.begin(), want.end());
        if (want.size() > 100) want.resize(100);

        const vorna::ColumnProfile p = vorna::build_column_profile(acc, sketch, vorna::ProfileSource::Csv);
        EXPECT_TRUE(p.exact_unique_valid);
        EXPECT_EQ(p.unique_exact, static_cast<int64_t>(distinct));
        EXPECT_EQ(p.top_values, want);
    }
}

// Once the shown and frequent lists are full, most values are only
// counted: the sign and whether |x| reaches 1 bound their texts' first two
// bytes, and a text that must sort after the shown ones is never written.
// Values on both sides of 1 (and those that print as 1.000000) are where
// that bound could go wrong. A few values seen three times fill the
// frequent list first, so that the others are wanted only for the shown.
TEST(ShownNumericValues, ValuesSkippedByTheirLeadingBytesLeaveTheSameHundred) {
    std::mt19937_64 rng(7);
    std::vector<std::pair<const char*, std::vector<double>>> cases(4);
    cases[0].first = "normal, four decimals";
    for (int k = 0; k < 5000; ++k)
        cases[0].second.push_back(std::round(std::normal_distribution<double>(0, 1)(rng) * 1e4) / 1e4);
    cases[1].first = "positive, three decimals";
    for (int k = 0; k < 3000; ++k) cases[1].second.push_back(static_cast<double>(rng() % 3000) / 1000);
    cases[2].first = "around one";
    for (int k = 0; k < 300; ++k) {
        for (double x : {1 - k * 1e-7, 1 + k * 1e-4, 1 - k * 1e-3}) {
            cases[2].second.push_back(x);
            cases[2].second.push_back(-x);
        }
    }
    cases[3].first = "minus one to minus three";
    for (int k = 0; k < 2000; ++k) cases[3].second.push_back(-(1 + k / 1000.0));
    for (const auto& [name, values] : cases) {
        SCOPED_TRACE(name);
        vorna::ColumnAccumulator acc;
        acc.type = CellKind::Float;
        std::vector<uint8_t> registers(vorna::kSketchRegisters, 0);
        const vorna::DistinctSketch sketch(registers.data());
        std::set<std::string> texts;
        for (int k = 0; k < 3; ++k)
            for (int j = 0; j < 20; ++j) acc.add_float(1000.5 + j);
        for (int j = 0; j < 20; ++j) texts.insert(percent_f(1000.5 + j));
        for (double x : values) {
            acc.add_float(x);
            texts.insert(percent_f(x));
        }
        acc.finalize_moments();
        const std::vector<std::string> want(texts.begin(), std::next(texts.begin(), 100));
        const vorna::ColumnProfile p = vorna::build_column_profile(acc, sketch, vorna::ProfileSource::Csv);
        EXPECT_EQ(p.top_values, want);
    }
}

TEST(ShownTextValues, SameOrderAsAFullStringSort) {
    // Few letters and short lengths around eight: many texts share a prefix
    // or end where another goes on.
    const char letters[] = {'a', 'b', '\0', '\xff', '\x7f', '\x80'};
    vorna::ColumnAccumulator acc;
    acc.type = CellKind::Str;
    std::vector<std::string> all;
    uint64_t s = 11;
    for (int v = 0; v < 3000; ++v) {
        s = s * 6364136223846793005ULL + 1442695040888963407ULL;
        const size_t len = (s >> 60) % 13;  // 0 to 12 bytes
        std::string t;
        // Seven bytes of 'a'/'b', then any of the six.
        for (size_t i = 0; i < len; ++i) t += letters[(s >> (5 * i)) % (i < 7 ? 2 : 6)];
        acc.add_string(t.data(), t.size());
        all.push_back(t);
    }
    acc.finalize_moments();
    std::sort(all.begin(), all.end());
    all.erase(std::unique(all.begin(), all.end()), all.end());
    ASSERT_GT(all.size(), 100u);
    std::vector<uint8_t> registers(vorna::kSketchRegisters, 0);
    const vorna::DistinctSketch sketch(registers.data());

    const vorna::ColumnProfile csv = vorna::build_column_profile(acc, sketch, vorna::ProfileSource::Csv);
    EXPECT_EQ(csv.unique_exact, static_cast<int64_t>(all.size()));
    EXPECT_EQ(csv.top_values, all);

    const vorna::ColumnProfile arrow = vorna::build_column_profile(acc, sketch, vorna::ProfileSource::Arrow);
    EXPECT_EQ(arrow.unique_exact, static_cast<int64_t>(all.size()));
    all.resize(100);
    EXPECT_EQ(arrow.top_values, all);
}

}  // namespace

// A datetime column's shown values are the first ISO texts in byte order,
// whether they are picked as the earliest instants (dates and timestamps
// of the years 0000-9999, times of one day) or by writing every value
// (signed years, durations).
TEST(ShownDatetimeValues, FirstIsoTextsInByteOrder) {
    constexpr int64_t kDay = int64_t{86400} * 1000000;
    const struct {
        vorna::DatetimeUnit unit;
        int64_t lo;
        int64_t spread;
    } cases[] = {
        {vorna::DatetimeUnit::Timestamp, -62135596800000000LL, 4000 * 365 * kDay},
        {vorna::DatetimeUnit::Date, 0, 3000 * kDay},
        {vorna::DatetimeUnit::Time, 0, kDay},
        {vorna::DatetimeUnit::Timestamp, -100000 * 365 * kDay, 200000 * 365 * kDay},  // signed years
        {vorna::DatetimeUnit::Duration, -5 * kDay, 10 * kDay},
    };
    std::mt19937_64 rng(11);
    for (const auto& c : cases) {
        vorna::ColumnAccumulator acc;
        acc.type = CellKind::Datetime;
        acc.datetime_unit = c.unit;
        std::vector<uint8_t> regs(vorna::kSketchRegisters, 0);
        const vorna::DistinctSketch sketch(regs.data());
        for (int i = 0; i < 3000; ++i) {
            int64_t v = c.lo + static_cast<int64_t>(rng() % static_cast<uint64_t>(c.spread));
            if (c.unit == vorna::DatetimeUnit::Date) v -= v % kDay;
            if (i % 7 == 0) v = c.lo + i;  // near-equal instants
            acc.add_int(v);
        }
        acc.finalize_moments();
        std::vector<std::string> want;
        acc.ints.for_each_int(
            [&](int64_t v) { want.push_back(vorna::datetime_text(v, c.unit, false)); });
        const size_t distinct = want.size();
        std::sort(want.begin(), want.end());
        want.resize(100);
        const vorna::ColumnProfile p = vorna::build_column_profile(acc, sketch, vorna::ProfileSource::Csv);
        EXPECT_EQ(p.unique_exact, static_cast<int64_t>(distinct));
        EXPECT_EQ(p.top_values, want) << vorna::datetime_unit_name(c.unit);
    }
}
