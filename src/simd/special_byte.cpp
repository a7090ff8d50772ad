// The scalar byte scanner: the reference the vector ones are tested against.
#include "simd/special_byte.h"

namespace vorna {

uint64_t find_special_byte_scalar(const char* data, uint64_t len, uint64_t pos, char delim,
                                  char quote) noexcept {
    for (; pos < len; ++pos) {
        const char c = data[pos];
        if (c == delim || c == quote || c == '\n' || c == '\r') return pos;
    }
    return len;
}

}  // namespace vorna
