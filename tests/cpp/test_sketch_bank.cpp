#include "core/sketch_bank.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace vorna {
namespace {

// Hashes of `n` distinct values; their register indexes and ranks are what
// the sketch sees, so random 64-bit words serve.
std::vector<uint64_t> hashes(size_t n, uint32_t seed) {
    std::mt19937_64 rng(seed);
    std::vector<uint64_t> out(n);
    for (uint64_t& h : out) h = rng();
    return out;
}

struct Dense {
    std::vector<uint8_t> regs = std::vector<uint8_t>(kSketchRegisters, 0);
    DistinctSketch view{regs.data()};
};

// Value counts on both sides of the sparse limit (768 registers), with
// repeats, so a column may be sparse or dense at each step.
const size_t kCounts[] = {0, 1, 3, 200, 767, 768, 769, 790, 5000, 60000};

TEST(SketchBank, SparseAndDenseHoldTheSameRegistersAndEstimate) {
    for (const size_t n : kCounts) {
        SCOPED_TRACE(n);
        const std::vector<uint64_t> hs = hashes(n, static_cast<uint32_t>(n) + 1);
        SketchBank bank(1);
        Dense dense;
        for (int pass = 0; pass < 2; ++pass)  // the second pass repeats every value
            for (uint64_t h : hs) {
                bank.sketch(0).add_hash(h);  // a fresh handle per value, as per block
                dense.view.add_hash(h);
            }
        EXPECT_EQ(bank.registers(0), dense.regs);
        EXPECT_EQ(bank.sketch(0).estimate(), dense.view.estimate());
        EXPECT_EQ(bank.slot(0).dense != nullptr, bank.slot(0).nonzero() > kSparseSketchEntries);
    }
}

TEST(SketchBank, HandleKeptAcrossTheTurnToDense) {
    // One handle for a whole block: the column turns dense under it.
    const std::vector<uint64_t> hs = hashes(3000, 7);
    SketchBank bank(1);
    Dense dense;
    const DistinctSketch held = bank.sketch(0);
    for (uint64_t h : hs) {
        DistinctSketch(held).add_hash(h);
        dense.view.add_hash(h);
    }
    ASSERT_TRUE(bank.slot(0).dense);
    EXPECT_EQ(bank.registers(0), dense.regs);
    EXPECT_EQ(held.estimate(), dense.view.estimate());
}

TEST(SketchBank, MergesOfEveryFormMatchTheDenseMerge) {
    for (const size_t a : kCounts)
        for (const size_t b : {size_t{0}, size_t{2}, size_t{500}, size_t{768}, size_t{4000}}) {
            SCOPED_TRACE(std::to_string(a) + " into " + std::to_string(b));
            const std::vector<uint64_t> ha = hashes(a, 11), hb = hashes(b, 12);
            SketchBank to(1), from(1);
            Dense dto, dfrom;
            for (uint64_t h : hb) to.sketch(0).add_hash(h), dto.view.add_hash(h);
            for (uint64_t h : ha) from.sketch(0).add_hash(h), dfrom.view.add_hash(h);

            // Bank into bank (the chunk merge), dense into bank, bank into dense.
            SketchBank to2(1), to3(1);
            for (uint64_t h : hb) to2.sketch(0).add_hash(h), to3.sketch(0).add_hash(h);
            Dense dto2 = dto;
            dto2.view = DistinctSketch(dto2.regs.data());

            to.merge_column(0, from);
            to2.sketch(0).merge(dfrom.view);
            dto2.view.merge(from.sketch(0));
            dto.view.merge(dfrom.view);

            EXPECT_EQ(to.registers(0), dto.regs);
            EXPECT_EQ(to2.registers(0), dto.regs);
            EXPECT_EQ(dto2.regs, dto.regs);
            EXPECT_EQ(to.sketch(0).estimate(), dto.view.estimate());
            EXPECT_EQ(to2.sketch(0).estimate(), dto.view.estimate());
        }
}

TEST(SketchBank, MemoryFollowsTheValuesSeen) {
    SketchBank bank(3);
    EXPECT_EQ(bank.slot(0).bytes(), 0u);  // no value, no registers
    for (uint64_t h : hashes(3, 1)) bank.sketch(1).add_hash(h);
    EXPECT_LE(bank.slot(1).bytes(), 64u);
    for (uint64_t h : hashes(kSparseSketchEntries, 2)) bank.sketch(2).add_hash(h);
    EXPECT_LE(bank.slot(2).bytes(), 4096u);
    for (uint64_t h : hashes(20000, 3)) bank.sketch(2).add_hash(h);
    EXPECT_EQ(bank.slot(2).bytes(), kSketchRegisters);
}

}  // namespace
}  // namespace vorna
