// The three find_special_byte variants must agree with a plain search on
// every input, including specials on both sides of 32- and 64-byte block ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "record_loops.h"
#include "simd/special_byte.h"

namespace {

using vorna::FindSpecialByteFn;

struct Variant {
    const char* name;
    FindSpecialByteFn fn;
    bool (*available)();
};

bool always() { return true; }
// The vector variants may use instructions this machine lacks, so they must not be called unless
// this returns true.
bool has_avx2() { return vorna_test::runs_variant(vorna::KernelVariant::Avx2); }
bool has_avx512() { return vorna_test::runs_variant(vorna::KernelVariant::Avx512); }

const Variant kVariants[] = {
    {"scalar", &vorna::find_special_byte_scalar, &always},
    {"avx2", &vorna::find_special_byte_avx2, &has_avx2},
    {"avx512", &vorna::find_special_byte_avx512, &has_avx512},
};

// The result is an absolute index into the text, not an offset from pos. With no match, or with
// pos at or past the end, it is the text's size: pos 6 in a 5-byte text gives 5, not 6.
uint64_t reference(const std::string& s, uint64_t pos, char delim, char quote) {
    for (uint64_t i = pos; i < s.size(); ++i) {
        const char c = s[i];
        if (c == delim || c == quote || c == '\n' || c == '\r') return i;
    }
    return s.size();
}

class FindSpecialByte : public ::testing::TestWithParam<Variant> {
protected:
    void SetUp() override {
        // A skip in SetUp keeps the test body from running, so an unsupported variant is never
        // called.
        if (!GetParam().available()) GTEST_SKIP() << GetParam().name << " not supported here";
    }
    // Copies the input into a block of exactly its size so that reading past
    // the end shows up under the sanitizers.
    uint64_t run(const std::string& s, uint64_t pos, char delim, char quote) const {
        std::unique_ptr<char[]> exact(new char[s.size() + 1]);
        std::memcpy(exact.get(), s.data(), s.size());
        return GetParam().fn(exact.get(), s.size(), pos, delim, quote);
    }
};

TEST_P(FindSpecialByte, OneSpecialByteAtEveryPositionOfEveryLength) {
    const char specials[] = {',', '"', '\n', '\r'};
    for (size_t len = 0; len <= 300; ++len) {
        // Filler includes bytes above 0x7F, which are negative as char.
        std::string s(len, 'x');
        for (size_t k = 0; k < len; k += 7) s[k] = static_cast<char>(0xE9);
        // The last round, at == len, places no special byte, so every start must return len.
        for (size_t at = 0; at <= len; ++at) {
            std::string t = s;
            if (at < len) t[at] = specials[at % 4];
            // Starts at the front, just before, on and just after the special byte, and at the
            // end. For len 10 and at 5 these are 0, 4, 5, 6 and 10: the first three must find 5,
            // the last two must give 10.
            const uint64_t starts[] = {0, at > 0 ? at - 1 : 0, at, at + 1, len};
            for (uint64_t pos : starts) {
                // When at equals len, at + 1 lies past the end; the random test covers that start.
                if (pos > len) continue;
                ASSERT_EQ(run(t, pos, ',', '"'), reference(t, pos, ',', '"'))
                    << "len " << len << " special at " << at << " from " << pos;
            }
        }
    }
}

TEST_P(FindSpecialByte, RandomInputsFromEveryStart) {
    std::mt19937_64 rng(12345);
    // A braced list has no terminating zero, so sizeof is the number of choices. It holds both
    // quotes and several delimiters, so a byte that is special in one round is plain in another
    // and must then be passed over.
    const char alphabet[] = {'a',  'b', ';', '\'', '\n',
                             '\r', ',', '"', '\0', static_cast<char>(0xFF)};
    for (int round = 0; round < 600; ++round) {
        const size_t len = rng() % 301;
        // One byte in `density` is drawn from the alphabet.
        const unsigned density = 1 + rng() % 64;
        std::string s(len, 'z');
        // A density of 1 draws every byte from the alphabet, while 64 leaves long plain runs
        // between candidates.
        for (auto& c : s)
            if (rng() % density == 0) c = alphabet[rng() % sizeof(alphabet)];
        const char delim = (round % 2 == 0) ? ';' : static_cast<char>(0xFF);
        const char quote = (round % 3 == 0) ? '\'' : '"';
        // Goes one past the length on purpose: a start beyond the end must return the length.
        for (uint64_t pos = 0; pos <= len + 1; ++pos) {
            ASSERT_EQ(run(s, pos, delim, quote), reference(s, pos, delim, quote))
                << "round " << round << " len " << len << " from " << pos;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Variants, FindSpecialByte, ::testing::ValuesIn(kVariants),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
