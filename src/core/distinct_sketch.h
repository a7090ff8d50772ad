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

// HyperLogLog with 16384 one-byte registers over a 64-bit hash. Non-owning:
// it works on a register block owned by a WorkerResult or the Arrow profiler
// (column c at [c * 16384, (c + 1) * 16384)).
class DistinctSketch {
public:
    explicit DistinctSketch(uint8_t* registers) noexcept : registers_(registers) {}

    void add_number(double x) noexcept { add_hash(sketch_hash_number(x)); }
    void add_text(const char* data, size_t len) noexcept { add_hash(sketch_hash_text(data, len)); }

    // Register update from a hash computed by sketch_hash_number or
    // sketch_hash_text (for callers that reuse one hash per value).
    void add_hash(uint64_t h) noexcept {
        const size_t index = h >> 50;
        // The low bit set by the mask bounds the rank at 51.
        const uint64_t w = (h << 14) | 0x3fff;
        const uint8_t rank = static_cast<uint8_t>(__builtin_clzll(w) + 1);
        if (registers_[index] < rank) registers_[index] = rank;
    }

    // Register-wise maximum.
    void merge(const DistinctSketch& other) noexcept;
    int64_t estimate() const noexcept;

    uint8_t* registers() const noexcept { return registers_; }

private:
    uint8_t* registers_;
};

}  // namespace vorna
