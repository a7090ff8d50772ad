// Scalar byte scanner and the once-per-process choice of variant.
#include "csv/special_byte.h"

#include <cstdlib>

namespace vorna {

// Also finishes the AVX2 scan, from the position where its blocks stopped. A pos at or past len
// gives len without reading a byte.
uint64_t find_special_byte_scalar(const char* data, uint64_t len, uint64_t pos, char delim,
                                  char quote) noexcept {
    for (; pos < len; ++pos) {
        const char c = data[pos];
        if (c == delim || c == quote || c == '\n' || c == '\r') return pos;
    }
    return len;
}

// The init call is needed before a processor query that may run ahead of static constructors;
// repeating it does no harm.
bool cpu_supports_avx2() noexcept {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

// Both sets are required: a processor with F alone lacks the byte compares.
bool cpu_supports_avx512() noexcept {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
}

namespace {

// Only the first character of the variable counts, so "10" forces scalar too, while "true" or an
// empty value does not. The widest supported set is tried first.
ScanVariant choose_variant() noexcept {
    const char* force = std::getenv("VORNA_FORCE_SCALAR");
    if (force != nullptr && force[0] == '1') return ScanVariant::Scalar;
    if (cpu_supports_avx512()) return ScanVariant::Avx512;
    if (cpu_supports_avx2()) return ScanVariant::Avx2;
    return ScanVariant::Scalar;
}

}  // namespace

ScanVariant selected_scan_variant() noexcept {
    // A function-local static is initialised exactly once, thread-safely.
    static const ScanVariant variant = choose_variant();
    return variant;
}

// The pointer is kept after the first call, so later calls skip the choice.
FindSpecialByteFn selected_find_special_byte() noexcept {
    static const FindSpecialByteFn fn =
        pick_scan_variant<FindSpecialByteFn>(&find_special_byte_avx512, &find_special_byte_avx2,
                                             &find_special_byte_scalar);
    return fn;
}

}  // namespace vorna
