#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/flat_set.h"

namespace vorna {

inline constexpr size_t kSketchRegisters = 16384;

// Hash of a number for the sketch: both zeros hash as +0.0, every other
// value by its bit pattern, so an integer and the equal double count once.
inline uint64_t sketch_hash_number(double x) noexcept {
    uint64_t bits = 0;
    if (x != 0) std::memcpy(&bits, &x, 8);
    return fmix64(bits);
}

// Hash of a text for the sketch: 64-bit FNV-1a of the bytes, then fmix64.
inline uint64_t sketch_hash_text(const char* data, size_t len) noexcept {
    uint64_t f = 0xcbf29ce484222325ULL;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(data);
    for (size_t i = 0; i < len; ++i) {
        f ^= p[i];
        f *= 0x100000001b3ULL;
    }
    return fmix64(f);
}

// Rank of a hash: leading zeros after the 14 index bits, plus one; the low
// bit set by the mask bounds it at 51.
inline uint8_t sketch_rank(uint64_t h) noexcept {
    const uint64_t w = (h << 14) | 0x3fff;
    return static_cast<uint8_t>(__builtin_clzll(w) + 1);
}

struct SketchSlot;
void sketch_slot_add(SketchSlot* slot, uint64_t h);
int64_t sketch_slot_estimate(const SketchSlot* slot) noexcept;

// HyperLogLog with 16384 one-byte registers over a 64-bit hash. Non-owning:
// it works on a dense register block owned by its caller (the Arrow profiler,
// tests), or on one column of a SketchBank, which keeps few registers sparse.
class DistinctSketch {
public:
    explicit DistinctSketch(uint8_t* registers) noexcept : registers_(registers) {}
    explicit DistinctSketch(SketchSlot* slot) noexcept : registers_(nullptr), slot_(slot) {}

    void add_number(double x) { add_hash(sketch_hash_number(x)); }
    void add_text(const char* data, size_t len) { add_hash(sketch_hash_text(data, len)); }

    // Register update from a hash computed by sketch_hash_number or
    // sketch_hash_text (for callers that reuse one hash per value).
    // May allocate (a sparse column turning dense).
    void add_hash(uint64_t h) {
        if (__builtin_expect(registers_ == nullptr, 0)) {
            sketch_slot_add(slot_, h);
            return;
        }
        const size_t index = h >> 50;
        const uint8_t rank = sketch_rank(h);
        if (registers_[index] < rank) registers_[index] = rank;
    }

    // Register-wise maximum.
    void merge(const DistinctSketch& other);
    int64_t estimate() const noexcept;
    // The estimate of a sketch whose registers are all 0 but 16384 - zeros
    // of them, with zeros >= 16384 - kSparseSketchEntries: linear counting,
    // which needs nothing else.
    static int64_t estimate_with_empty_registers(size_t zeros) noexcept;

    // The dense registers, or null for a sparse column of a SketchBank.
    uint8_t* registers() const noexcept { return registers_; }
    SketchSlot* slot() const noexcept { return slot_; }

private:
    uint8_t* registers_;
    SketchSlot* slot_ = nullptr;
};

}  // namespace vorna
