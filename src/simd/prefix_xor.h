#pragma once
#include <cstdint>

namespace vorna {

// Bit j set when an odd number of bits at or below j are set in x. Over a
// block's quote mask: the bytes inside quotes, counting an opening quote in
// and a closing one out, when no quote is open before the block. Plain
// shifts, so that it needs no processor check (a carry-less multiply would).
inline uint64_t prefix_xor(uint64_t x) noexcept {
    x ^= x << 1;
    x ^= x << 2;
    x ^= x << 4;
    x ^= x << 8;
    x ^= x << 16;
    x ^= x << 32;
    return x;
}

}  // namespace vorna
