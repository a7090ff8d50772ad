#include "core/distinct_sketch.h"

#include <array>
#include <cmath>

namespace vorna {

void DistinctSketch::merge(const DistinctSketch& other) noexcept {
    const uint8_t* src = other.registers_;
    for (size_t i = 0; i < kSketchRegisters; ++i)
        if (registers_[i] < src[i]) registers_[i] = src[i];
}

int64_t DistinctSketch::estimate() const noexcept {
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
        if (zeros > 0) e = 16384.0 * std::log(16384.0 / static_cast<double>(zeros));
    } else if (e > 143165576.53333333 && e < kTwo32) {
        // Large range: hash collisions in 64 bits are folded as if the hash
        // had 32. At or beyond 2^32 the correction has no value (the log of
        // a non-positive number), so the raw estimate stands there.
        e = -kTwo32 * std::log(1.0 - e / kTwo32);
    }
    // Registers all near their top rank would give more than int64 holds.
    if (e + 0.5 >= 9223372036854775807.0) return INT64_MAX;
    return static_cast<int64_t>(e + 0.5);
}

}  // namespace vorna
