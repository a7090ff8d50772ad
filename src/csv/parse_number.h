#pragma once
#include <cstddef>
#include <cstdint>

namespace vorna {

// Decimal real with our own grammar check and a correctly rounded value.
bool parse_real(const char* t, size_t n, double& out) noexcept;

enum class IntParse { Fail, Signed, Unsigned };
// Integer cell: Signed fills `s`; Unsigned (2^63 .. 2^64-1) fills `u`.
IntParse parse_integer(const char* t, size_t n, int64_t& s, uint64_t& u) noexcept;

}  // namespace vorna
