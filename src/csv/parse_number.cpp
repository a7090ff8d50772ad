// Integer and real parsing of cell texts. Both run once per numeric cell:
// no allocation, no exceptions, no terminator needed.
//
// The general parsers below read a byte at a time and alone define the
// grammar. In front of them, the plain shapes nearly every numeric cell has
// ([-]digits for integers, [-]digits[.digits][(e|E)(+|-)dd] for reals, no
// '+', no whitespace) are read eight bytes at a time into the same mantissa,
// point position and exponent, which then go through the same final steps.
// Any other text, and any doubt, goes to the general parser, so the results
// are the general parser's by construction.
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>

#include "core/byte_words.h"
#include "csv/cell.h"

namespace vorna {

namespace {

inline bool is_digit(char c) noexcept { return static_cast<unsigned char>(c - '0') < 10; }

// Space, tab, line feed, vertical tab, form feed, carriage return.
inline bool is_space(char c) noexcept { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Bit 7 set in the first byte that is not '0'..'9', clear in every byte
// before it; zero when all eight are digits. A byte below '0' borrows in the
// subtraction, one above '9' (up to 0xB9) reaches bit 7 in the addition, and
// bytes from 0xB0 up keep bit 7 through the subtraction. Carries and borrows
// only run upwards, past the first offending byte, so later bits may be wrong
// but never earlier ones.
inline uint64_t nondigit_bits(uint64_t w) noexcept {
    return ((w + 0x4646464646464646ULL) | (w - 0x3030303030303030ULL)) & 0x8080808080808080ULL;
}

// True when the low k (1..8) bytes of w are digits: shifting out the bytes
// above them leaves only flags of earlier, exact bytes.
inline bool low_bytes_are_digits(uint64_t w, size_t k) noexcept {
    return (nondigit_bits(w) << (64 - 8 * k)) == 0;
}

// Value of the k (1..8) digit bytes in the low places of w, the first one
// most significant. Moving them to the top leaves zero bytes below: leading
// zeros. A digit's low nibble is its value.
inline uint64_t low_digits_value(uint64_t w, size_t k) noexcept {
    w = (w << (64 - 8 * k)) & 0x0F0F0F0F0F0F0F0FULL;
    w = (w * 10 + (w >> 8)) & 0x00FF00FF00FF00FFULL;    // pairs in 16-bit lanes
    w = (w * 100 + (w >> 16)) & 0x0000FFFF0000FFFFULL;  // fours in 32-bit lanes
    return (w * 10000 + (w >> 32)) & 0xFFFFFFFFULL;     // all eight
}

// Value of the digits [begin, end), 1 to 19 of them (below 2^64). False when
// any byte is not a digit.
inline bool parse_digits(const char* begin, const char* end, uint64_t& out) noexcept {
    const size_t count = static_cast<size_t>(end - begin);
    if (count <= 8) {
        const uint64_t w = load_low(begin, count);
        if (!low_bytes_are_digits(w, count)) return false;
        out = low_digits_value(w, count);
        return true;
    }
    // A head of 1..8 digits read as part of a whole word, then whole words.
    const size_t head = (count - 1) % 8 + 1;
    uint64_t w = load8(begin);
    if (!low_bytes_are_digits(w, head)) return false;
    uint64_t value = low_digits_value(w, head);
    for (const char* p = begin + head; p < end; p += 8) {
        w = load8(p);
        if (nondigit_bits(w) != 0) return false;
        value = value * 100000000 + low_digits_value(w, 8);
    }
    out = value;
    return true;
}

// Bit 7 set in the first '.' byte of w and clear before it (later bits may
// be wrong: a zero test borrows only upwards). Zero bytes match nothing.
inline uint64_t point_bits(uint64_t w) noexcept {
    const uint64_t x = w ^ 0x2E2E2E2E2E2E2E2EULL;  // '.' bytes become zero
    return (x - 0x0101010101010101ULL) & ~x & 0x8080808080808080ULL;
}

// The low `length` (1..8) bytes of w as digits with at most one point among
// them: their value, how many digits and how many after the point (a point
// alone fails). False for any other byte.
inline bool plain_word(uint64_t w, size_t length, uint64_t& value, size_t& digits,
                       size_t& fraction) noexcept {
    digits = length;
    fraction = 0;
    const uint64_t bits = point_bits(w);
    if (bits != 0) {
        if (length == 1) return false;
        // Drop the point: the bytes above it move down one place. A second
        // point stays and fails the digit test below.
        const uint64_t below = ((bits & (0 - bits)) >> 7) - 1;  // the bytes before it
        w = (w & below) | ((w >> 8) & ~below);
        digits = length - 1;
        fraction = digits - static_cast<unsigned>(std::countr_zero(bits)) / 8;
    }
    if (!low_bytes_are_digits(w, digits)) return false;
    value = low_digits_value(w, digits);
    return true;
}

// ---- Pieces both parsers of a kind share ----------------------------------

constexpr uint64_t kMinMagnitude = 9223372036854775808ULL;  // |INT64_MIN|

inline IntParse integer_result(uint64_t value, bool negative, int64_t& s, uint64_t& u) noexcept {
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

// Clinger's fast path: a mantissa and a power of ten that are both exact
// doubles give the correctly rounded value in one operation. False when they
// are not.
inline bool exact_real(uint64_t mantissa, int64_t power, bool negative, double& out) noexcept {
    static constexpr double kPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                              1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                              1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    if (mantissa <= (uint64_t{1} << 53) && power >= -22 && power <= 22) {
        const double m = static_cast<double>(mantissa);
        const double value = power >= 0 ? m * kPowersOfTen[power] : m / kPowersOfTen[-power];
        out = negative ? -value : value;
        return true;
    }
    return false;
}

// The value mantissa * 10^power as a decimal, when it has one.
inline void note_decimal(uint64_t mantissa, int64_t power, bool negative,
                         DecimalForm& decimal) noexcept {
    if (power > 0 || power < -18 || mantissa >= kMinMagnitude) return;
    const auto m = static_cast<int64_t>(mantissa);
    decimal.scaled = negative ? -m : m;
    decimal.decimals = static_cast<int>(-power);
}

// The checked number [number, end) after its sign, digits ending at
// digits_end. libstdc++'s from_chars is correctly rounded for any digit count
// and clamps huge exponents; out of range covers overflow and underflow to
// zero, while subnormal results succeed.
[[gnu::noinline]] bool converted_real(const char* number, const char* digits_end, const char* end,
                                      bool negative, double& out) noexcept {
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

// The plain shape's exponent: a two-digit signed one at the very end, as
// printf's %e writes it. Returns the bytes it takes (4, or 0 without one).
inline size_t exponent_tail(const char* t, size_t n, int64_t& exponent) noexcept {
    if (n >= 4 && (t[n - 4] | 0x20) == 'e' && (t[n - 3] == '+' || t[n - 3] == '-') &&
        is_digit(t[n - 2]) && is_digit(t[n - 1])) {
        exponent = (t[n - 2] - '0') * 10 + (t[n - 1] - '0');
        if (t[n - 3] == '-') exponent = -exponent;
        return 4;
    }
    exponent = 0;
    return 0;
}

// ---- The general parsers: every accepted text, a byte at a time ----------

[[gnu::noinline]] IntParse general_integer(const char* t, size_t n, int64_t& s,
                                           uint64_t& u) noexcept {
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
    return integer_result(value, negative, s, u);
}

[[gnu::noinline]] bool general_real(const char* t, size_t n, double& out) noexcept {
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

    if (digits <= 19 && small_exponent && exact_real(mantissa, exponent - scale, negative, out)) {
        return true;
    }
    return converted_real(number, digits_end, end, negative, out);
}

// ---- Word-wise readers of the longer plain shapes ------------------------

// [-]d{9,19}; anything else to the general parser.
[[gnu::noinline]] IntParse long_integer(const char* t, size_t n, int64_t& s,
                                        uint64_t& u) noexcept {
    const bool negative = n != 0 && t[0] == '-';
    const size_t count = n - negative;
    uint64_t value;
    if (count >= 9 && count <= 19 && parse_digits(t + negative, t + n, value)) {
        return integer_result(value, negative, s, u);
    }
    return general_integer(t, n, s, u);
}

// A plain-shape real the exact path could not take (more than 2^53 or too
// large a power): from_chars on the same text the general parser gives it.
[[gnu::noinline]] bool plain_real_converted(const char* t, size_t n, double& out) noexcept {
    int64_t exponent;
    const size_t tail = exponent_tail(t, n, exponent);
    const bool negative = t[0] == '-';
    return converted_real(t + negative, t + n - tail, t + n, negative, out);
}

// parse_real's plain shape with `length` (9..20) bytes of digits and point,
// at most 19 digits: `Whole` whole words from the start and the last 1..8
// bytes in a word of their own. The general parser takes anything else.
template <size_t Whole>
[[gnu::noinline]] bool long_real(const char* t, size_t n, size_t length, int64_t power,
                                 double& out, DecimalForm& decimal) noexcept {
    static constexpr uint64_t kScales[] = {1,      10,      100,      1000,     10000,
                                           100000, 1000000, 10000000, 100000000};
    const bool negative = t[0] == '-';
    const char* const number = t + negative;
    const size_t last = length - 8 * Whole;  // 1..8
    uint64_t w[Whole + 1];
    for (size_t i = 0; i < Whole; ++i) w[i] = load8(number + 8 * i);
    w[Whole] = load_low(number + 8 * Whole, last);

    size_t last_digits = last;
    size_t fraction = 0;
    for (size_t i = 0; i <= Whole; ++i) {
        const uint64_t bits = point_bits(w[i]);
        if (bits == 0) continue;
        // Drop the first point: every later byte moves down one place, the
        // lowest byte of each following word into the top of the one before.
        // A second point stays and fails the digit tests below.
        const uint64_t below = ((bits & (0 - bits)) >> 7) - 1;
        w[i] = (w[i] & below) | ((w[i] >> 8) & ~below);
        for (size_t k = i; k < Whole; ++k) {
            w[k] |= w[k + 1] << 56;
            w[k + 1] >>= 8;
        }
        last_digits = last - 1;
        fraction = length - 1 - (8 * i + static_cast<unsigned>(std::countr_zero(bits)) / 8);
        break;
    }
    if (8 * Whole + last_digits > 19) return general_real(t, n, out);

    uint64_t mantissa = 0;
    for (size_t i = 0; i < Whole; ++i) {
        if (nondigit_bits(w[i]) != 0) return general_real(t, n, out);
        mantissa = mantissa * 100000000 + low_digits_value(w[i], 8);
    }
    if (last_digits != 0) {  // none when the point was the very last byte
        if (!low_bytes_are_digits(w[Whole], last_digits)) return general_real(t, n, out);
        mantissa = mantissa * kScales[last_digits] + low_digits_value(w[Whole], last_digits);
    }
    note_decimal(mantissa, power - static_cast<int64_t>(fraction), negative, decimal);
    if (exact_real(mantissa, power - static_cast<int64_t>(fraction), negative, out)) return true;
    return plain_real_converted(t, n, out);
}

}  // namespace

IntParse parse_integer(const char* t, size_t n, int64_t& s, uint64_t& u) noexcept {
    // [-]d{1,8} in one word, the usual cell. The general parser would take
    // the same digits into the same value.
    const bool negative = n != 0 && t[0] == '-';
    const size_t count = n - negative;
    if (count - 1 < 8) {
        const uint64_t w = load_low(t + negative, count);
        if (!low_bytes_are_digits(w, count)) return general_integer(t, n, s, u);
        return integer_result(low_digits_value(w, count), negative, s, u);
    }
    return long_integer(t, n, s, u);
}

bool parse_real(const char* t, size_t n, double& out, DecimalForm& decimal) noexcept {
    decimal.decimals = -1;
    if (n == 0) return false;
    int64_t power;
    const size_t sign = t[0] == '-';
    const size_t length = n - exponent_tail(t, n, power) - sign;
    if (length - 1 >= 8) {  // no bytes, or more than one word
        if (length >= 9 && length <= 16) return long_real<1>(t, n, length, power, out, decimal);
        if (length >= 17 && length <= 20) return long_real<2>(t, n, length, power, out, decimal);
        return general_real(t, n, out);
    }
    // Up to 8 bytes in one word, the usual cell.
    uint64_t mantissa;
    size_t digits;
    size_t fraction;
    if (!plain_word(load_low(t + sign, length), length, mantissa, digits, fraction)) {
        return general_real(t, n, out);
    }
    note_decimal(mantissa, power - static_cast<int64_t>(fraction), sign != 0, decimal);
    if (exact_real(mantissa, power - static_cast<int64_t>(fraction), sign != 0, out)) return true;
    return plain_real_converted(t, n, out);
}

}  // namespace vorna
