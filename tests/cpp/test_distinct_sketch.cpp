#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "core/distinct_sketch.h"

namespace vorna {
namespace {

struct Sketch {
    std::vector<uint8_t> regs = std::vector<uint8_t>(kSketchRegisters, 0);
    DistinctSketch view{regs.data()};
};

TEST(DistinctSketch, SmallCounts) {
    Sketch empty;
    EXPECT_EQ(empty.view.estimate(), 0);

    Sketch one;
    for (int i = 0; i < 1000; ++i) one.view.add_number(42.5);
    EXPECT_EQ(one.view.estimate(), 1);

    Sketch seven;  // an integer and the equal double are one value
    seven.view.add_number(static_cast<double>(int64_t{7}));
    seven.view.add_number(7.0);
    EXPECT_EQ(seven.view.estimate(), 1);

    Sketch zeros;
    zeros.view.add_number(0.0);
    zeros.view.add_number(-0.0);
    EXPECT_EQ(zeros.view.estimate(), 1);

    Sketch texts;
    texts.view.add_text("a", 1);
    texts.view.add_text("a", 1);
    texts.view.add_text("", 0);
    EXPECT_EQ(texts.view.estimate(), 2);
}

TEST(DistinctSketch, HashesAndRegisterRule) {
    // FNV-1a of the empty text is the offset basis; of "a" one xor-multiply.
    EXPECT_EQ(sketch_hash_text("", 0), fmix64(0xcbf29ce484222325ULL));
    EXPECT_EQ(sketch_hash_text("a", 1), fmix64((0xcbf29ce484222325ULL ^ 'a') * 0x100000001b3ULL));
    EXPECT_EQ(sketch_hash_number(-0.0), fmix64(0));
    EXPECT_EQ(sketch_hash_number(1.0), fmix64(0x3ff0000000000000ULL));
    EXPECT_EQ(fmix64(1), 0xb456bcfc34c2cb2cULL);  // MurmurHash3 fmix64(1)

    struct Case {
        uint64_t hash;
        size_t index;
        uint8_t rank;
    };
    const std::vector<Case> cases = {
        {0, 0, 51},                                   // no bit below the index: the rank bound
        {~uint64_t{0}, 16383, 1},                     // top bit of the rest set
        {(uint64_t{5} << 50) | (uint64_t{1} << 40), 5, 10},
        {uint64_t{1} << 49, 0, 1},
    };
    for (const Case& c : cases) {
        Sketch s;
        s.view.add_hash(c.hash);
        EXPECT_EQ(s.regs[c.index], c.rank) << std::hex << c.hash;
        // Rank 1 at the same index never lowers the register.
        s.view.add_hash((c.hash & (uint64_t{0x3fff} << 50)) | (uint64_t{1} << 49));
        EXPECT_EQ(s.regs[c.index], c.rank);
    }
}

TEST(DistinctSketch, MergeIsRegisterMaximum) {
    Sketch a, b;
    for (int i = 0; i < 5000; ++i) a.view.add_number(i);
    for (int i = 2500; i < 9000; ++i) b.view.add_number(i);
    const std::vector<uint8_t> before = a.regs;
    a.view.merge(a.view);
    EXPECT_EQ(a.regs, before);
    a.view.merge(b.view);
    for (size_t i = 0; i < kSketchRegisters; ++i) ASSERT_EQ(a.regs[i], std::max(before[i], b.regs[i]));
    Sketch all;
    for (int i = 0; i < 9000; ++i) all.view.add_number(i);
    EXPECT_EQ(a.regs, all.regs);
}

TEST(DistinctSketch, AccuracyWithinTwoPercent) {
    for (int64_t truth : {int64_t{1000}, int64_t{100000}, int64_t{10000000}}) {
        Sketch s;
        for (int64_t i = 0; i < truth; ++i) s.view.add_number(static_cast<double>(i) * 1.5 - 7);
        const double err = std::fabs(static_cast<double>(s.view.estimate() - truth)) / truth;
        EXPECT_LT(err, 0.02) << truth << " estimated " << s.view.estimate();
    }
    Sketch t;
    for (int i = 0; i < 100000; ++i) {
        const std::string v = "row" + std::to_string(i);
        t.view.add_text(v.data(), v.size());
    }
    EXPECT_NEAR(t.view.estimate(), 100000, 2000);
}

TEST(DistinctSketch, EstimateRanges) {
    constexpr double kAlphaMM = 193609743.86875492;
    constexpr double kTwo32 = 4294967296.0;
    // Every register at r: raw estimate alpha*m^2 / (m * 2^-r).
    auto uniform = [&](uint8_t r) {
        Sketch s;
        std::fill(s.regs.begin(), s.regs.end(), r);
        return s.view.estimate();
    };
    auto raw = [&](uint8_t r) { return kAlphaMM / (16384.0 * std::ldexp(1.0, -r)); };
    // Mid range: the raw estimate.
    EXPECT_EQ(uniform(8), static_cast<int64_t>(raw(8) + 0.5));
    // Large range (raw above 2^32 / 30): the correction.
    ASSERT_GT(raw(15), 143165576.53333333);
    EXPECT_EQ(uniform(15), static_cast<int64_t>(-kTwo32 * std::log(1 - raw(15) / kTwo32) + 0.5));
    // Raw at or beyond 2^32: no correction is defined, the raw value stands.
    ASSERT_GT(raw(20), kTwo32);
    EXPECT_EQ(uniform(20), static_cast<int64_t>(raw(20) + 0.5));
    // The top rank everywhere would exceed int64: held at its maximum.
    EXPECT_EQ(uniform(51), INT64_MAX);
}

}  // namespace
}  // namespace vorna
