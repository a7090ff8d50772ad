// Batched sketch hashing of texts against the one-text hash.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "record_loops.h"
#include "simd/sketch_text_batch.h"

namespace {

using namespace vorna;

std::vector<std::pair<const char*, HashTextsFn>> hash_variants() {
    return vorna_test::kernel_variants(&KernelTable::hash_texts);
}

// Every length up to 130 (all tail sizes, several whole words), bytes of
// every value, each text in a heap block of exactly its size so a read past
// either end shows under ASan; batches of every size up to the limit.
TEST(SketchTextBatch, EveryVariantHashesAsTheOneTextHash) {
    std::mt19937_64 rng(7);
    std::vector<std::unique_ptr<char[]>> blocks;
    std::vector<std::pair<const char*, uint64_t>> shuffled;
    for (uint64_t n = 0; n <= 130; ++n) {
        for (int copy = 0; copy < 3; ++copy) {
            blocks.emplace_back(new char[n == 0 ? 1 : n]);
            for (uint64_t i = 0; i < n; ++i) blocks.back()[i] = static_cast<char>(rng());
            shuffled.emplace_back(blocks.back().get(), n);
        }
    }
    std::shuffle(shuffled.begin(), shuffled.end(), rng);  // mixed lengths in every batch
    std::vector<const char*> texts;
    std::vector<uint64_t> lengths;
    for (const auto& [p, n] : shuffled) {
        texts.push_back(p);
        lengths.push_back(n);
    }
    for (const auto& [name, hash] : hash_variants()) {
        size_t at = 0;
        size_t count = 1;
        while (at < texts.size()) {
            const size_t c = std::min(count, texts.size() - at);
            uint64_t got[SketchTextBatch::kSize];
            hash(texts.data() + at, lengths.data() + at, c, got);
            for (size_t k = 0; k < c; ++k)
                ASSERT_EQ(got[k], sketch_hash_text(texts[at + k], lengths[at + k]))
                    << name << " length " << lengths[at + k] << " in a batch of " << c;
            at += c;
            count = count % SketchTextBatch::kSize + 1;
        }
    }
}

// Texts added one by one, some left for the final flush, reach the same
// registers as hashing each at once.
TEST(SketchTextBatch, RegistersMatchTextByTextUpdates) {
    std::vector<std::string> texts;
    for (int i = 0; i < 1000; ++i) texts.push_back("text number " + std::to_string(i * 7919));
    std::vector<uint8_t> batched(kSketchRegisters), direct(kSketchRegisters);
    SketchTextBatch batch;
    for (const std::string& t : texts) {
        batch.add(t.data(), t.size(), DistinctSketch(batched.data()));
        DistinctSketch(direct.data()).add_text(t.data(), t.size());
    }
    batch.flush(DistinctSketch(batched.data()));
    EXPECT_EQ(batched, direct);
}

}  // namespace
