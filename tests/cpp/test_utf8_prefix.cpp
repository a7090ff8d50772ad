// The UTF-8 check: the scalar loop against a decoder written from code
// points (utf8_model.h), and every vector variant against both on exact-size
// heap buffers (an over-read shows under ASan), with sequences placed across
// the 32- and 64-byte block edges and cut off by the end.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "csv/file_utf8.h"
#include "record_loops.h"
#include "scratch_files.h"
#include "utf8_model.h"
#include "simd/utf8_prefix.h"

namespace {

using vorna::Utf8PrefixFn;

using vorna_test::utf8_model_prefix;

uint64_t run(Utf8PrefixFn fn, const std::string& s) {
    std::unique_ptr<char[]> exact(new char[s.size() == 0 ? 1 : s.size()]);
    std::memcpy(exact.get(), s.data(), s.size());
    return fn(exact.get(), s.size());
}

std::vector<std::pair<const char*, Utf8PrefixFn>> variants() {
    return vorna_test::kernel_variants(&vorna::KernelTable::utf8_prefix);
}

// Each variant on `s`, against the scalar loop and the model.
void expect_all(const std::string& s, const std::string& what) {
    const uint64_t want = utf8_model_prefix(s);
    ASSERT_EQ(vorna::utf8_prefix_scalar(s.data(), s.size()), want) << "scalar, " << what;
    for (const auto& [name, fn] : variants()) {
        ASSERT_EQ(run(fn, s), want) << name << ", " << what;
    }
}

struct Case {
    const char* name;
    std::string bytes;
    uint64_t prefix;  // of the bytes alone, then followed by ASCII
};

const Case kCases[] = {
    {"U+0080", "\xC2\x80", 2},
    {"U+07FF", "\xDF\xBF", 2},
    {"U+0800", "\xE0\xA0\x80", 3},
    {"U+D7FF", "\xED\x9F\xBF", 3},
    {"U+E000", "\xEE\x80\x80", 3},
    {"U+FFFF", "\xEF\xBF\xBF", 3},
    {"U+10000", "\xF0\x90\x80\x80", 4},
    {"U+10FFFF", "\xF4\x8F\xBF\xBF", 4},
    {"stray continuation", "\x80", 0},
    {"overlong 2 C0", "\xC0\x80", 0},
    {"overlong 2 C1", "\xC1\xBF", 0},
    {"overlong 3", "\xE0\x9F\xBF", 0},
    {"overlong 4", "\xF0\x8F\xBF\xBF", 0},
    {"surrogate low end", "\xED\xA0\x80", 0},
    {"surrogate high end", "\xED\xBF\xBF", 0},
    {"above U+10FFFF", "\xF4\x90\x80\x80", 0},
    {"lead F5", "\xF5\x80\x80\x80", 0},
    {"five-byte form", "\xF8\x88\x80\x80\x80", 0},
    {"byte FF", "\xFF", 0},
    {"cut 2", "\xC3", 0},
    {"cut 3", "\xE2\x82", 0},
    {"cut 4", "\xF0\x9F\x98", 0},
    {"ASCII in a sequence", "\xE2\x28\xA1", 0},
    {"one continuation too many", "\xC3\xA9\xA9", 2},
    {"latin-1 after UTF-8", "a\xC3\xA9\xE9t\xC3\xA9", 3},
};

TEST(Utf8Prefix, TableOfSequencesAtEveryPlaceAroundBlockEdges) {
    for (const Case& c : kCases) {
        ASSERT_EQ(utf8_model_prefix(c.bytes), c.prefix) << c.name;
        for (size_t before = 0; before <= 140; ++before) {
            for (size_t after : {0, 1, 3, 70}) for (bool accented : {false, true}) {
                // ASCII filler (whole blocks pass as ASCII) or well-formed
                // accented filler (every block takes the full check).
                std::string filler;
                for (size_t k = 0; k < before; ++k) {
                    if (accented && k % 6 == 4 && k + 1 < before) {
                        filler += "\xC3\xA9";
                        ++k;
                    } else {
                        filler += 'a';
                    }
                }
                const std::string s = filler + c.bytes + std::string(after, 'z');
                expect_all(s, std::string(c.name) + " after " + std::to_string(before) +
                                  ", then " + std::to_string(after));
                const uint64_t want = c.prefix == c.bytes.size() ? s.size()
                                                                  : filler.size() + c.prefix;
                ASSERT_EQ(vorna::utf8_prefix_scalar(s.data(), s.size()), want) << c.name;
            }
        }
    }
}

// Every pair of bytes, and every lead with every second byte and a choice
// of third and fourth bytes, straddling the edge of the first block.
TEST(Utf8Prefix, EveryShortSequenceAcrossTheFirstBlockEdge) {
    const unsigned later[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F,
                              0xA0, 0xBF, 0xC0, 0xE0, 0xF0, 0xFF};
    for (size_t at : {30, 31, 62, 63}) {
        const std::string head(at, 'h');
        for (unsigned a = 0x80; a < 0x100; ++a) {
            for (unsigned b = 0; b < 0x100; ++b) {
                std::string s = head;
                s += static_cast<char>(a);
                s += static_cast<char>(b);
                expect_all(s + std::string(80, 't'), "pair " + std::to_string(a) + " " +
                                                         std::to_string(b) + " at " +
                                                         std::to_string(at));
                if (a < 0xE0) continue;
                for (unsigned c3 : later) {
                    std::string t = s;
                    t += static_cast<char>(c3);
                    expect_all(t + std::string(70, 't'), "triple at " + std::to_string(at));
                    if (a < 0xF0 || at % 32 != 31) continue;
                    for (unsigned c4 : later) {
                        expect_all(t + static_cast<char>(c4) + std::string(70, 't'),
                                   "quad at " + std::to_string(at));
                    }
                }
            }
        }
    }
}

TEST(Utf8Prefix, RandomTextWithRareFaults) {
    std::mt19937_64 rng(2024);
    const char* pieces[] = {"a", "Z", ",", "\n", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80",
                            "\xED\x9F\xBF", "\xF4\x8F\xBF\xBF", "\xD0\x96"};
    const char* faults[] = {"\x80", "\xC3", "\xE2\x82", "\xED\xA0\x80", "\xC0\xAF", "\xF5",
                            "\xF0\x80\x80\x80", "\xE9"};
    for (int round = 0; round < 3000; ++round) {
        std::string s;
        const size_t target = rng() % 700;
        const bool ascii_runs = round % 3 == 0;  // whole ASCII blocks between accents
        while (s.size() < target) {
            if (ascii_runs && rng() % 4 == 0) s += std::string(rng() % 150, 'q');
            s += pieces[rng() % (sizeof(pieces) / sizeof(pieces[0]))];
        }
        if (round % 2 == 0 && !s.empty()) {
            const size_t at = rng() % s.size();
            s.insert(at, faults[rng() % (sizeof(faults) / sizeof(faults[0]))]);
        }
        expect_all(s, "round " + std::to_string(round));
        // Cut anywhere: a sequence may end up open at the end.
        if (!s.empty()) {
            expect_all(s.substr(0, rng() % s.size()), "cut, round " + std::to_string(round));
        }
    }
}

// A file is checked in parts on several threads: whatever falls at the
// cuts (a sequence, a run of continuation bytes, an error), the answer is
// the whole data's.
TEST(Utf8Prefix, PartsGiveTheWholeAnswer) {
    std::mt19937_64 rng(77);
    const char* pieces[] = {"ab", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\n"};
    const char* faults[] = {"\x80\x80\x80\x80\x80", "\xC3", "\xF0\x9F\x98", "\xE9", "\xBF"};
    for (int round = 0; round < 2000; ++round) {
        std::string s;
        const size_t target = 1 + rng() % 400;
        while (s.size() < target) s += pieces[rng() % 5];
        const int faulty = static_cast<int>(rng() % 3);  // none, one, two
        for (int f = 0; f < faulty; ++f) s.insert(rng() % (s.size() + 1), faults[rng() % 5]);
        const uint64_t want = vorna_test::utf8_model_prefix(s);
        for (int parts = 1; parts <= 7; ++parts) {
            std::unique_ptr<char[]> exact(new char[s.size()]);
            std::memcpy(exact.get(), s.data(), s.size());
            ASSERT_EQ(vorna::utf8_prefix_in_parts(exact.get(), s.size(), parts), want)
                << "round " << round << ", " << parts << " parts";
        }
    }
}

TEST(Utf8Prefix, WholeFiles) {
    vorna_test::ScratchDir dir;
    EXPECT_EQ(vorna::file_utf8_prefix(dir.write("empty.csv", "")), -1);
    // Large enough to be checked in parts where there are several cores.
    std::string big(40 << 20, 'x');
    for (size_t k = 0; k < big.size(); k += 1000) big.replace(k, 2, "\xC3\xA9");
    EXPECT_EQ(vorna::file_utf8_prefix(dir.write("ok.csv", big)), -1);
    big[30000500] = '\xE9';
    big[35000500] = '\xE9';
    EXPECT_EQ(vorna::file_utf8_prefix(dir.write("bad.csv", big)), 30000500);
    EXPECT_EQ(vorna::file_utf8_prefix(dir.write("cut.csv", big.substr(0, 1000) + "\xC3")), 1000);
    try {
        vorna::file_utf8_prefix(dir.path("missing.csv"));
        ADD_FAILURE() << "no exception for a missing file";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "[vorna] Cannot map file: " + dir.path("missing.csv"));
    }
}

}  // namespace
