#pragma once
#include <cstddef>
#include <cstdint>

#include "simd/kernel_table.h"

namespace vorna {

// Smallest i in [pos, len) whose byte is `delim`, `quote`, '\n' or '\r';
// len when there is none. All variants return the same index.
uint64_t find_special_byte_scalar(const char* data, uint64_t len, uint64_t pos, char delim,
                                  char quote) noexcept;
// The processor must run their variant (see kernel_table.h).
uint64_t find_special_byte_avx2(const char* data, uint64_t len, uint64_t pos, char delim,
                                char quote) noexcept;
uint64_t find_special_byte_avx512(const char* data, uint64_t len, uint64_t pos, char delim,
                                  char quote) noexcept;

// The process's variant.
inline uint64_t find_special_byte(const char* data, uint64_t len, uint64_t pos, char delim,
                                  char quote) noexcept {
    return kernel_table().find_special_byte(data, len, pos, delim, quote);
}

}  // namespace vorna
