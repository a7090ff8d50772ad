/*
 * Computes CRC-32 with the reflected polynomial 0xEDB88320, either one byte at a time or eight at
 * a time through lookup tables, with equal results. Both whole-buffer functions start from an
 * all-ones register and invert it at the end, while update_sliced takes and returns the raw
 * register.
 */
#include "simd/crc32.h"

#include <array>
#include <cstring>

namespace vorna {

namespace {

using Tables = std::array<std::array<uint32_t, 256>, 8>;

// tables[0] is the classic byte table; tables[k][i] is the register after
// byte i and k zero bytes, which lets eight bytes be folded in one step.
Tables make_tables() noexcept {
    Tables t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t[0][i] = c;
    }
    // Needs t[0] complete, as each step looks up an arbitrary entry of it.
    for (uint32_t i = 0; i < 256; ++i)
        for (size_t k = 1; k < 8; ++k) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xff];
    return t;
}

const Tables& tables() noexcept {
    // Built once on first use; C++ makes this initialization thread-safe.
    static const Tables t = make_tables();
    return t;
}

}  // namespace

namespace crc32_detail {

uint32_t update_sliced(uint32_t c, const uint8_t* p, size_t n) noexcept {
    const Tables& t = tables();
    for (; n >= 8; n -= 8, p += 8) {
        uint32_t one, two;
        std::memcpy(&one, p, 4);
        std::memcpy(&two, p + 4, 4);
        one ^= c;
        // The earliest byte has seven bytes after it, hence t[7]; the last uses t[0]. Taking the
        // low byte as the earliest relies on little-endian loads.
        c = t[7][one & 0xff] ^ t[6][(one >> 8) & 0xff] ^ t[5][(one >> 16) & 0xff] ^
            t[4][one >> 24] ^ t[3][two & 0xff] ^ t[2][(two >> 8) & 0xff] ^
            t[1][(two >> 16) & 0xff] ^ t[0][two >> 24];
    }
    // Handles the last 0 to 7 bytes.
    for (; n > 0; --n, ++p) c = t[0][(c ^ *p) & 0xff] ^ (c >> 8);
    return c;
}

}  // namespace crc32_detail

uint32_t crc32_bytewise(const uint8_t* data, size_t size) noexcept {
    const auto& t = tables()[0];
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i) c = t[(c ^ data[i]) & 0xff] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

uint32_t crc32_scalar(const uint8_t* data, size_t size) noexcept {
    return crc32_detail::update_sliced(0xFFFFFFFFu, data, size) ^ 0xFFFFFFFFu;
}

}  // namespace vorna
