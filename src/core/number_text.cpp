#include "core/number_text.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace vorna {

void append_integer(std::string& out, int64_t v) {
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, res.ptr);
}

namespace {

// The "%f" text of x from its exact binary value, when |x| < 2^43 and x is
// not below 2^-68 in magnitude (zero included): x * 10^6 is then m * 10^6 /
// 2^s with m < 2^53 and s <= 120, held exactly in 128 bits, and rounded half
// to even as printf and to_chars round. Writes into buf (at least 32 bytes)
// and returns the end, or null for any other x. A column's distinct values
// are all written at its end (for the value lists), so the general
// conversion took a sixth of a wide file's time.
char* fixed6_exact(double x, char* buf) noexcept {
    uint64_t bits;
    std::memcpy(&bits, &x, 8);
    const bool negative = (bits >> 63) != 0;
    const int biased = static_cast<int>((bits >> 52) & 0x7ff);
    uint64_t m = bits & ((uint64_t{1} << 52) - 1);
    uint64_t q = 0;
    if (biased != 0 || m != 0) {
        if (biased == 0) return nullptr;  // subnormal
        const int e = biased - 1075;      // x = m * 2^e
        if (e > 0 || e < -120 || biased - 1023 >= 43) return nullptr;
        m |= uint64_t{1} << 52;
        const unsigned s = static_cast<unsigned>(-e);
        const unsigned __int128 p = static_cast<unsigned __int128>(m) * 1000000u;
        unsigned __int128 whole = p >> s;
        if (s > 0) {
            const unsigned __int128 rest = p - (whole << s);
            const unsigned __int128 half = static_cast<unsigned __int128>(1) << (s - 1);
            if (rest > half || (rest == half && (whole & 1) != 0)) ++whole;
        }
        q = static_cast<uint64_t>(whole);
    }
    char* p = buf;
    if (negative) *p++ = '-';
    uint64_t integer = q / 1000000;
    uint32_t fraction = static_cast<uint32_t>(q % 1000000);
    char digits[20];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + integer % 10);
        integer /= 10;
    } while (integer != 0);
    while (n > 0) *p++ = digits[--n];
    *p++ = '.';
    for (int i = 5; i >= 0; --i) {
        p[i] = static_cast<char>('0' + fraction % 10);
        fraction /= 10;
    }
    return p + 6;
}

}  // namespace

void append_fixed6(std::string& out, double x) {
    char fast[32];
    if (char* end = fixed6_exact(x, fast)) {
        out.append(fast, end);
        return;
    }
    if (!std::isfinite(x)) {
        if (std::signbit(x)) out += '-';
        out += std::isnan(x) ? "nan" : "inf";
        return;
    }
    // The largest double has 309 integer digits; 6 decimals, sign and point
    // fit well inside 330 bytes.
    char buf[330];
    auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, 6);
    out.append(buf, res.ptr);
}

}  // namespace vorna
