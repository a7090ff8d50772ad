// Integer and real parsing of cell texts. Both run once per numeric cell:
// no allocation, no exceptions, no terminator needed.
#include <charconv>
#include <cmath>
#include <system_error>

#include "csv/cell.h"

namespace vorna {

namespace {

inline bool is_digit(char c) noexcept { return static_cast<unsigned char>(c - '0') < 10; }

// Space, tab, line feed, vertical tab, form feed, carriage return.
inline bool is_space(char c) noexcept { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

IntParse parse_integer(const char* t, size_t n, int64_t& s, uint64_t& u) noexcept {
    const bool negative = n != 0 && t[0] == '-';
    const size_t begin = (n != 0 && (t[0] == '-' || t[0] == '+')) ? 1 : 0;
    size_t end = n;
    while (end > begin && is_space(t[end - 1])) --end;
    if (end == begin) return IntParse::Fail;
    if (end - begin > 20) return IntParse::Fail;  // leading zeros count too

    uint64_t value = 0;
    if (end - begin <= 19) {
        // Nineteen digits stay below 2^64: no overflow test needed.
        for (size_t k = begin; k < end; ++k) {
            if (!is_digit(t[k])) return IntParse::Fail;
            value = value * 10 + static_cast<uint64_t>(t[k] - '0');
        }
    } else {
        for (size_t k = begin; k < end; ++k) {
            if (!is_digit(t[k])) return IntParse::Fail;
            const uint64_t d = static_cast<uint64_t>(t[k] - '0');
            if (value > 1844674407370955161ULL || (value == 1844674407370955161ULL && d > 5)) {
                return IntParse::Fail;
            }
            value = value * 10 + d;
        }
    }
    constexpr uint64_t kMinMagnitude = 9223372036854775808ULL;  // |INT64_MIN|
    if (negative) {
        if (value > kMinMagnitude) return IntParse::Fail;
        s = static_cast<int64_t>(0 - value);  // wraps exactly onto INT64_MIN for 2^63
        return IntParse::Signed;
    }
    if (value < kMinMagnitude) {
        s = static_cast<int64_t>(value);
        return IntParse::Signed;
    }
    u = value;
    return IntParse::Unsigned;
}

bool parse_real(const char* t, size_t n, double& out) noexcept {
    if (n == 0) return false;
    const char* p = t;
    const char* end = t + n;
    if (is_space(*p) || is_space(end[-1])) {
        while (p < end && is_space(*p)) ++p;
        if (p == end) return false;
        while (is_space(end[-1])) --end;
    }
    if (*p == '+') {
        if (++p == end) return false;
    }
    bool negative = false;
    if (*p == '-') {
        if (p + 1 == end || !(is_digit(p[1]) || p[1] == '.')) return false;
        negative = true;
        ++p;
    }

    // Our grammar: digits [. digits] [(e|E) [+|-] digits], a digit on at
    // least one side of the point. from_chars alone would stop early on
    // trailing text and knows no '+'. The digits are gathered on the way for
    // the exact fast path below.
    const char* number = p;
    uint64_t mantissa = 0;  // meaningful while there are at most 19 digits
    for (; p < end && is_digit(*p); ++p) mantissa = mantissa * 10 + static_cast<uint64_t>(*p - '0');
    int64_t digits = p - number;
    int64_t scale = 0;  // digits after the point
    if (p < end && *p == '.') {
        const char* fraction = ++p;
        for (; p < end && is_digit(*p); ++p) {
            mantissa = mantissa * 10 + static_cast<uint64_t>(*p - '0');
        }
        scale = p - fraction;
        digits += scale;
    }
    if (digits == 0) return false;
    const char* digits_end = p;
    int64_t exponent = 0;
    bool small_exponent = true;
    if (p < end && (*p | 0x20) == 'e') {
        const char* q = p + 1;
        bool negative_exponent = false;
        if (q < end && (*q == '+' || *q == '-')) negative_exponent = *q++ == '-';
        if (q < end && is_digit(*q)) {
            for (; q < end && is_digit(*q); ++q) {
                if (exponent < 100000) {
                    exponent = exponent * 10 + (*q - '0');
                } else {
                    small_exponent = false;
                }
            }
            if (negative_exponent) exponent = -exponent;
            p = q;
        }
        // Otherwise the 'e' is not part of the number and fails below.
    }
    if (p != end) return false;

    // Clinger's fast path: a mantissa and a power of ten that are both exact
    // doubles give the correctly rounded value in one operation.
    static constexpr double kPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                              1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                              1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    const int64_t power = exponent - scale;
    if (digits <= 19 && small_exponent && mantissa <= (uint64_t{1} << 53) && power >= -22 &&
        power <= 22) {
        const double m = static_cast<double>(mantissa);
        const double value = power >= 0 ? m * kPowersOfTen[power] : m / kPowersOfTen[-power];
        out = negative ? -value : value;
        return true;
    }

    // libstdc++'s from_chars is correctly rounded for any digit count and
    // clamps huge exponents; out of range covers overflow and underflow to
    // zero, while subnormal results succeed.
    double value = 0;
    const std::from_chars_result r =
        std::from_chars(number, end, value, std::chars_format::general);
    if (r.ec != std::errc() || r.ptr != end || std::isinf(value)) return false;
    if (value == 0) {
        for (const char* d = number; d < digits_end; ++d) {
            if (*d >= '1' && *d <= '9') return false;  // underflow to zero
        }
    }
    out = negative ? -value : value;
    return true;
}

}  // namespace vorna
