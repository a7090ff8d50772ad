#pragma once
#include <cstdint>

#include "simd/kernel_table.h"

namespace vorna {

// The length of the longest prefix of data[0, len) that is well-formed
// UTF-8 (Unicode's table of well-formed byte sequences: no overlong forms,
// no surrogates, nothing above U+10FFFF); len when all of it is. Short of
// len, it is the offset of the first byte of the first sequence that is
// wrong or cut off by the end, which is what Python's UTF-8 decoder reports
// as the error's start. All variants return the same value.
uint64_t utf8_prefix_scalar(const char* data, uint64_t len) noexcept;
// The processor must run their variant (see kernel_table.h).
uint64_t utf8_prefix_avx2(const char* data, uint64_t len) noexcept;
uint64_t utf8_prefix_avx512(const char* data, uint64_t len) noexcept;

// The process's variant.
inline uint64_t utf8_prefix(const char* data, uint64_t len) noexcept {
    return kernel_table().utf8_prefix(data, len);
}

// Where the sequence holding byte `pos` begins, for a `pos` before which the
// data is well-formed but for a sequence its last bytes may have left open:
// that sequence's first byte, else pos. The vector loops restart the scalar
// check from there.
inline uint64_t utf8_sequence_start(const char* data, uint64_t pos) noexcept {
    for (uint64_t back = 1; back <= 3 && back <= pos; ++back) {
        const auto c = static_cast<unsigned char>(data[pos - back]);
        if ((c & 0xC0) == 0x80) continue;  // a continuation byte
        // A lead byte asks for 2 (110xxxxx), 3 (1110xxxx) or 4 bytes; even
        // one no sequence may begin with (F5..FF) is where the error lies.
        const uint64_t wants = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        return wants > back ? pos - back : pos;
    }
    return pos;
}

}  // namespace vorna
