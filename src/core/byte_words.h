#pragma once
// Text bytes read a word at a time. A word holds up to eight bytes as a
// little-endian load leaves them: the first byte in the lowest place. Cells
// are read in place and may end at the end of a mapping, so every load
// stays inside the bytes it is given.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vorna {

static_assert(std::endian::native == std::endian::little);

inline uint64_t load8(const char* p) noexcept {
    uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
}

inline uint32_t load4(const char* p) noexcept {
    uint32_t w;
    std::memcpy(&w, p, 4);
    return w;
}

// The k (1..8) bytes at p in the low places, zero bytes above them.
inline uint64_t load_low(const char* p, size_t k) noexcept {
    if (k >= 4) {
        // Two 4-byte loads that overlap unless k is 8: shared bytes are
        // equal, so OR joins them.
        return load4(p) | (uint64_t{load4(p + k - 4)} << (8 * (k - 4)));
    }
    // First, middle and last byte cover all of 1 to 3 bytes.
    const auto byte = [p](size_t i) {
        return uint64_t{static_cast<unsigned char>(p[i])} << (8 * i);
    };
    return byte(0) | byte(k / 2) | byte(k - 1);
}

}  // namespace vorna
