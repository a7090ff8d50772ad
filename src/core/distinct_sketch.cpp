#include "core/distinct_sketch.h"

#include "core/sketch_bank.h"

#include <array>
#include <cmath>

namespace vorna {

void sketch_slot_merge(SketchSlot* slot, const DistinctSketch& other);

void DistinctSketch::merge(const DistinctSketch& other) {
    if (registers_ == nullptr) {
        sketch_slot_merge(slot_, other);
        return;
    }
    if (other.registers_ == nullptr) {
        const SketchSlot& s = *other.slot_;
        if (s.dense) {
            merge(DistinctSketch(s.dense.get()));
            return;
        }
        for (uint32_t i = 0; i < s.capacity; ++i) {
            const uint32_t e = s.table[i];
            if (e != 0 && registers_[e >> 8] < (e & 0xff)) registers_[e >> 8] = static_cast<uint8_t>(e & 0xff);
        }
        return;
    }
    const uint8_t* src = other.registers_;
    for (size_t i = 0; i < kSketchRegisters; ++i)
        if (registers_[i] < src[i]) registers_[i] = src[i];
}

namespace {

// Linear counting over the empty registers: the small-range estimate.
double linear_count(int64_t zeros) noexcept {
    return 16384.0 * std::log(16384.0 / static_cast<double>(zeros));
}

int64_t rounded(double e) noexcept {
    // Registers all near their top rank would give more than int64 holds.
    if (e + 0.5 >= 9223372036854775807.0) return INT64_MAX;
    return static_cast<int64_t>(e + 0.5);
}

}  // namespace

int64_t DistinctSketch::estimate_with_empty_registers(size_t zeros) noexcept {
    // With at most kSparseSketchEntries registers above 0 the register sum
    // is at least 16384 - 768, so the raw estimate alpha * m^2 / sum stays
    // far below 2.5 m whatever the registers hold: the dense estimate takes
    // the linear-counting branch, which reads only the empty registers.
    static_assert(193609743.86875492 / (16384.0 - kSparseSketchEntries) < 40960.0);
    return rounded(linear_count(static_cast<int64_t>(zeros)));
}

int64_t DistinctSketch::estimate() const noexcept {
    if (registers_ == nullptr) return sketch_slot_estimate(slot_);
    constexpr double kTwo32 = 4294967296.0;
    // 2^-r for every register value r (at most 51): exact, so the sum is
    // the one ldexp would give, without a library call per register.
    static const auto kInversePowers = [] {
        std::array<double, 256> t{};
        for (size_t r = 0; r < t.size(); ++r) t[r] = std::ldexp(1.0, -static_cast<int>(r));
        return t;
    }();
    double sum = 0;
    int64_t zeros = 0;
    for (size_t i = 0; i < kSketchRegisters; ++i) {
        sum += kInversePowers[registers_[i]];
        zeros += registers_[i] == 0;
    }
    double e = 193609743.86875492 / sum;  // alpha * m^2
    if (e <= 40960.0) {
        // Small range: linear counting while some register is still empty.
        if (zeros > 0) e = linear_count(zeros);
    } else if (e > 143165576.53333333 && e < kTwo32) {
        // Large range: hash collisions in 64 bits are folded as if the hash
        // had 32. At or beyond 2^32 the correction has no value (the log of
        // a non-positive number), so the raw estimate stands there.
        e = -kTwo32 * std::log(1.0 - e / kTwo32);
    }
    return rounded(e);
}

}  // namespace vorna
