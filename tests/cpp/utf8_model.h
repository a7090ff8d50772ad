#pragma once
// A model of the UTF-8 check written apart from the engine's: decode each
// sequence to its code point and refuse overlong forms, surrogates and
// values above U+10FFFF by value. Returns the length of the well-formed
// prefix, as utf8_prefix does.
#include <cstdint>
#include <string_view>

namespace vorna_test {

inline uint64_t utf8_model_prefix(std::string_view s) {
    const auto* b = reinterpret_cast<const unsigned char*>(s.data());
    const uint64_t n = s.size();
    uint64_t i = 0;
    while (i < n) {
        const unsigned c = b[i];
        uint64_t len = 0;
        uint32_t cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            len = 2, cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3, cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4, cp = c & 0x07;
        } else {
            return i;
        }
        if (n - i < len) return i;
        for (uint64_t k = 1; k < len; ++k) {
            if ((b[i + k] & 0xC0) != 0x80) return i;
            cp = (cp << 6) | (b[i + k] & 0x3F);
        }
        const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < least[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return i;
        i += len;
    }
    return n;
}

}  // namespace vorna_test
