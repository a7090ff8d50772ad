// The scalar UTF-8 check: the reference the vector ones are tested against,
// and the finish of every vector variant (their tails and the exact place
// of an error they found).
#include <cstring>

#include "simd/utf8_prefix.h"

namespace vorna {

uint64_t utf8_prefix_scalar(const char* data, uint64_t len) noexcept {
    const auto* s = reinterpret_cast<const unsigned char*>(data);
    uint64_t i = 0;
    while (i < len) {
        if (len - i >= 8) {
            uint64_t word;
            std::memcpy(&word, s + i, 8);
            if ((word & 0x8080808080808080ull) == 0) {
                i += 8;
                continue;
            }
        }
        const unsigned c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        // The second byte's range is the lead's own for E0 (no overlong
        // form), ED (no surrogate), F0 (no overlong form) and F4 (nothing
        // above U+10FFFF); every other byte is 80..BF.
        uint64_t n = 0;
        unsigned lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            n = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            n = 3;
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            n = 4;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        } else {
            return i;  // a continuation byte, C0, C1 or F5..FF
        }
        if (len - i < n || s[i + 1] < lo || s[i + 1] > hi) return i;
        for (uint64_t k = 2; k < n; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) return i;
        }
        i += n;
    }
    return len;
}

}  // namespace vorna
