#pragma once
#include <cstddef>
#include <cstdint>

namespace vorna {

// Smallest i in [pos, len) whose byte is `delim`, `quote`, '\n' or '\r';
// len when there is none. All variants return the same index.
using FindSpecialByteFn = uint64_t (*)(const char* data, uint64_t len, uint64_t pos, char delim,
                                       char quote);

uint64_t find_special_byte_scalar(const char* data, uint64_t len, uint64_t pos, char delim,
                                  char quote) noexcept;
// Callers must check the processor first (see selected_scan_variant).
uint64_t find_special_byte_avx2(const char* data, uint64_t len, uint64_t pos, char delim,
                                char quote) noexcept;
uint64_t find_special_byte_avx512(const char* data, uint64_t len, uint64_t pos, char delim,
                                  char quote) noexcept;

// The instruction set the byte scanners use, chosen once per process:
// VORNA_FORCE_SCALAR starting with '1' forces Scalar, else AVX-512F+BW, else
// AVX2, else Scalar. Only speed depends on it, never results.
enum class ScanVariant { Scalar, Avx2, Avx512 };
ScanVariant selected_scan_variant() noexcept;

// The implementation of one routine for the process's scan variant; every
// vectorised routine is chosen through this, so they always agree.
template <class Fn>
Fn pick_scan_variant(Fn avx512, Fn avx2, Fn scalar) noexcept {
    switch (selected_scan_variant()) {
        case ScanVariant::Avx512: return avx512;
        case ScanVariant::Avx2: return avx2;
        case ScanVariant::Scalar: break;
    }
    return scalar;
}
bool cpu_supports_avx2() noexcept;
bool cpu_supports_avx512() noexcept;  // AVX-512F and AVX-512BW

FindSpecialByteFn selected_find_special_byte() noexcept;

inline uint64_t find_special_byte(const char* data, uint64_t len, uint64_t pos, char delim,
                                  char quote) noexcept {
    return selected_find_special_byte()(data, len, pos, delim, quote);
}

}  // namespace vorna
