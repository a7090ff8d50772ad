#pragma once
// Texts of one column waiting for their sketch hash. The hash is FNV-1a, a
// chain of one multiply per byte that no text can shorten; up to 32 texts of
// a column hashed side by side in vector lanes take the time of the longest
// one instead of the sum. The registers end the same, since a register
// update is a maximum and the order of updates does not matter.
#include <cstddef>
#include <cstdint>

#include "core/distinct_sketch.h"
#include "simd/kernel_table.h"

namespace vorna {

// hashes[k] = sketch_hash_text(texts[k], lengths[k]) for k < count <= 32
// (HashTextsFn, in kernel_table.h).
void hash_texts_scalar(const char* const* texts, const uint64_t* lengths, size_t count,
                       uint64_t* hashes) noexcept;
// The processor must run AVX2, or AVX-512 with DQ (see kernel_table.h).
void hash_texts_avx2(const char* const* texts, const uint64_t* lengths, size_t count,
                     uint64_t* hashes) noexcept;
void hash_texts_avx512(const char* const* texts, const uint64_t* lengths, size_t count,
                       uint64_t* hashes) noexcept;

class SketchTextBatch {
public:
    static constexpr size_t kSize = 32;

    // The text must stay readable until the next flush.
    void add(const char* data, size_t len, DistinctSketch sketch) {
        texts_[count_] = data;
        lengths_[count_] = len;
        if (++count_ == kSize) flush(sketch);
    }
    void flush(DistinctSketch sketch) {
        if (count_ == 0) return;
        uint64_t hashes[kSize];
        hash_(texts_, lengths_, count_, hashes);
        for (size_t k = 0; k < count_; ++k) sketch.add_hash(hashes[k]);
        count_ = 0;
    }

private:
    HashTextsFn hash_ = kernel_table().hash_texts;
    size_t count_ = 0;
    const char* texts_[kSize];
    uint64_t lengths_[kSize];
};

}  // namespace vorna
