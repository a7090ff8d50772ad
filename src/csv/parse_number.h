#pragma once
#include <cstddef>
#include <cstdint>

#include "core/decimal_form.h"

namespace vorna {

// Decimal real with our own grammar check and a correctly rounded value.
// `decimal` is the decimal the text wrote when the plain shapes read it
// (a mantissa below 2^63 and no more powers of ten than decimals), else
// left unknown.
bool parse_real(const char* t, size_t n, double& out, DecimalForm& decimal) noexcept;
inline bool parse_real(const char* t, size_t n, double& out) noexcept {
    DecimalForm ignored;
    return parse_real(t, n, out, ignored);
}

enum class IntParse { Fail, Signed, Unsigned };
// Integer cell: Signed fills `s`; Unsigned (2^63 .. 2^64-1) fills `u`.
IntParse parse_integer(const char* t, size_t n, int64_t& s, uint64_t& u) noexcept;

}  // namespace vorna
