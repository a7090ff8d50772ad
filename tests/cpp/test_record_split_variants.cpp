// The vector record splitters against the scalar reference, and the deferred
// insertions of the exact number and integer sets against plain counting.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/distinct_state.h"
#include "record_loops.h"
#include "simd/record_split_variants.h"

namespace vorna {
namespace {

std::vector<std::pair<const char*, SplitRecordFn>> available_splitters() {
    // The vector ones: the scalar one is the reference they are held to.
    auto out = vorna_test::kernel_variants(&KernelTable::split_record);
    out.erase(out.begin());
    return out;
}

std::vector<std::string> split_with(SplitRecordFn fn, const std::string& record, char delimiter,
                                    char quote, char escape) {
    // An exact-size copy: a read past the record's end shows under ASan.
    std::vector<char> exact(record.begin(), record.end());
    std::vector<std::string_view> fields;
    std::string buffer;
    fn(exact.data(), exact.size(), delimiter, quote, escape, fields, buffer);
    return {fields.begin(), fields.end()};
}

// Records of the bytes that matter (delimiters, quotes, escapes, line ends)
// and plain ones, 0 to 300 bytes long so fields and quotes cross 64-byte
// blocks and every tail length occurs; under every dialect, including an
// escape equal to the quote and a line feed as the delimiter.
TEST(SplitRecordVariants, AgreeWithScalarOnRandomRecords) {
    struct Dialect {
        char delimiter, quote, escape;
    };
    const Dialect dialects[] = {{',', '"', 0},  {',', '"', '\\'}, {';', '\'', '\\'},
                                {',', '"', '"'}, {'\n', '"', 0},  {'\t', '"', '\r'}};
    const std::string alphabet = "ab,;\"'\\\n\r\t xy";
    std::mt19937_64 rng(12345);
    for (const auto& [name, fn] : available_splitters()) {
        SCOPED_TRACE(name);
        for (const Dialect& d : dialects) {
            for (int round = 0; round < 3000; ++round) {
                const size_t len = rng() % 301;
                std::string record(len, 'a');
                const bool sparse = rng() % 2 == 0;  // long plain runs
                for (char& c : record)
                    c = sparse && rng() % 8 != 0 ? 'p' : alphabet[rng() % alphabet.size()];
                const auto want = split_with(&split_record_scalar, record, d.delimiter, d.quote,
                                             d.escape);
                const auto got = split_with(fn, record, d.delimiter, d.quote, d.escape);
                ASSERT_EQ(got, want) << "record: " << record;
            }
        }
    }
}

// Reads in the middle of a stream see every value recorded so far, although
// large sets take their keys late; the first zero's sign is kept.
TEST(DeferredExactSets, ReadersSeeEveryRecordedValue) {
    ExactNumberState numbers;
    ExactIntState ints;
    std::set<double> seen_numbers;
    std::set<int64_t> seen_ints;
    std::mt19937_64 rng(99);
    bool first_zero_negative = false;
    for (int i = 0; i < 60000; ++i) {
        const int64_t v = static_cast<int64_t>(rng() % 50000) - 25000;
        const double x = static_cast<double>(v) * 0.25;
        ints.record_int(v);
        numbers.record(x);
        seen_ints.insert(v);
        seen_numbers.insert(x);
        if (i == 30000) {
            // A zero arrives while keys wait; it is kept with its sign only
            // when it is the first zero.
            first_zero_negative = seen_numbers.count(0.0) == 0;
            numbers.record(-0.0);
            seen_numbers.insert(-0.0);
        }
        if (i % 7919 == 0) {
            const ExactNumberState& cn = numbers;
            const ExactIntState& ci = ints;
            ASSERT_EQ(cn.size(), seen_numbers.size());
            ASSERT_EQ(ci.size(), seen_ints.size());
        }
    }
    EXPECT_EQ(numbers.size(), seen_numbers.size());
    bool negative_zero = false;
    size_t count = 0;
    numbers.for_each([&](double x) {
        ++count;
        if (x == 0) negative_zero = std::signbit(x);
    });
    EXPECT_EQ(count, seen_numbers.size());
    EXPECT_EQ(negative_zero, first_zero_negative);

    // Purity ends with keys still waiting: all of them reach the numbers.
    ints.move_into(numbers);
    std::set<double> merged = seen_numbers;
    for (int64_t v : seen_ints) merged.insert(static_cast<double>(v));
    EXPECT_EQ(numbers.size(), merged.size());
    EXPECT_EQ(ints.size(), 0u);
}

TEST(DeferredExactSets, OverflowDependsOnTheUnionOnly) {
    for (size_t extra : {0u, 1u}) {
        ExactIntState a;
        ExactIntState b;
        // Half of the values each, overlapping in 20000, then merged.
        const int64_t total = static_cast<int64_t>(kExactDistinctLimit + extra);
        for (int64_t v = 0; v < 60000; ++v) a.record_int(v * 3);
        for (int64_t v = 40000; v < total; ++v) b.record_int(v * 3);
        ExactNumberState numbers;
        a.merge(b, true, numbers);
        EXPECT_EQ(a.overflowed(), extra == 1);
        EXPECT_EQ(a.size(), extra == 1 ? 0u : kExactDistinctLimit);
    }
}

}  // namespace
}  // namespace vorna
