// A window filled a word at a time from a bit list holds what inserting the
// values one by one holds: the same values, counts and size, wherever the
// list's words fall against the window's own.
#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "core/int_window.h"

namespace vorna {
namespace {

std::vector<std::pair<int64_t, uint64_t>> contents(const IntWindow& w) {
    std::vector<std::pair<int64_t, uint64_t>> out;
    w.for_each_counted([&](int64_t v, uint64_t c) { out.emplace_back(v, c); });
    return out;
}

TEST(IntWindow, WordsAtATimeEqualOneByOne) {
    struct Case {
        const char* what;
        int64_t list_base;  // value of bit 0 of the first word
        std::vector<uint64_t> words;
    };
    const Case cases[] = {
        {"one value at bit 0", 1000, {1}},
        {"first word starts below the window", 1000, {uint64_t{1} << 40}},
        {"first word starts below, more follow", 1000, {uint64_t{3} << 60, 1}},
        {"first word ends in the window", 1000, {uint64_t{1} << 40, 0, 5}},
        {"words spill into the next window word", -77, {~uint64_t{0}, 0x8000000000000001ull, 3}},
        {"a full run of ids", 1, {~uint64_t{0}, ~uint64_t{0}, ~uint64_t{0}, 0x7f}},
        {"across zero", -130, {0xf0f0f0f0f0f0f0f0ull, 0, ~uint64_t{0}, 1ull << 63}},
        {"top of the int64 range", INT64_MAX - 127, {0x11, 0, 1ull << 63}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::pair<int64_t, uint64_t>> values;
        uint64_t next_count = 1;
        for (size_t k = 0; k < c.words.size(); ++k)
            for (int b = 0; b < 64; ++b)
                if ((c.words[k] >> b) & 1) {
                    // Counts that wrap the byte (and carry) among ones.
                    next_count = next_count * 37 % 1000 + 1;
                    values.emplace_back(static_cast<int64_t>(static_cast<uint64_t>(c.list_base) +
                                                             64 * k + static_cast<uint64_t>(b)),
                                        next_count);
                }
        ASSERT_FALSE(values.empty());
        IntWindow one, words;
        one.open_around(values.front().first, values.back().first, 0);
        words.open_around(values.front().first, values.back().first, 0);
        for (const auto& [v, n] : values) one.insert(v, n);
        size_t i = 0;
        words.insert_words(static_cast<uint64_t>(c.list_base), c.words.size(),
                           [&](size_t k) { return c.words[k]; }, [&] { return values[i++].second; });
        EXPECT_EQ(i, values.size());
        EXPECT_EQ(words.size(), values.size());
        EXPECT_EQ(contents(words), contents(one));
        EXPECT_EQ(contents(words), values);
    }
}

}  // namespace
}  // namespace vorna
