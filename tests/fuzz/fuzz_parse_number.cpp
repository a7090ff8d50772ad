// The cell parsers against the C library. The input is one cell text, held
// in an exact-size heap buffer so that a word load past its end shows under
// AddressSanitizer. A plain byte-at-a-time reading of the cell grammar
// decides which texts are numbers; where it accepts one, the digits are
// handed to strtod / strtoll / strtoull, and the engine must give the same
// bits. The first eight bytes also go through the number forms of the
// report against snprintf.
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "core/cell_kind.h"
#include "core/number_text.h"
#include "csv/cell.h"

namespace {

using vorna::CellKind;
using vorna::IntParse;

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

[[noreturn]] void fail(const char* what, const char* t, size_t n) {
    std::fprintf(stderr, "%s on the text [", what);
    for (size_t i = 0; i < n; ++i) std::fprintf(stderr, "\\x%02x", static_cast<unsigned char>(t[i]));
    std::fprintf(stderr, "] \"%.*s\"\n", static_cast<int>(n), t);
    std::abort();
}

// The real-number grammar of a cell, read plainly. Returns the text strtod
// should read (sign, digits, point, exponent), or nothing when the grammar
// refuses the cell; `nonzero` tells whether the mantissa holds a digit other
// than 0, for the underflow rule.
std::optional<std::string> real_text(const char* t, size_t n, bool& nonzero) {
    size_t b = 0, e = n;
    while (b < e && is_space(t[b])) ++b;
    while (e > b && is_space(t[e - 1])) --e;
    if (b == e) return std::nullopt;
    std::string out;
    size_t i = b;
    if (t[i] == '+') {
        ++i;
        if (i == e) return std::nullopt;
    }
    if (i < e && t[i] == '-') {
        if (i + 1 >= e || !(is_digit(t[i + 1]) || t[i + 1] == '.')) return std::nullopt;
        out += '-';
        ++i;
    }
    size_t digits = 0;
    nonzero = false;
    while (i < e && is_digit(t[i])) {
        nonzero |= t[i] != '0';
        out += t[i++];
        ++digits;
    }
    if (i < e && t[i] == '.') {
        out += t[i++];
        while (i < e && is_digit(t[i])) {
            nonzero |= t[i] != '0';
            out += t[i++];
            ++digits;
        }
    }
    if (digits == 0) return std::nullopt;
    if (i < e && (t[i] == 'e' || t[i] == 'E')) {
        size_t j = i + 1;
        std::string exp = "e";
        if (j < e && (t[j] == '+' || t[j] == '-')) exp += t[j++];
        if (j < e && is_digit(t[j])) {
            while (j < e && is_digit(t[j])) exp += t[j++];
            out += exp;
            i = j;
        }
    }
    if (i != e) return std::nullopt;
    return out;
}

void check_real(const char* t, size_t n) {
    double got = 0;
    vorna::DecimalForm decimal;
    const bool ok = vorna::parse_real(t, n, got, decimal);
    bool nonzero = false;
    const std::optional<std::string> text = real_text(t, n, nonzero);
    bool want_ok = false;
    double want = 0;
    if (text) {
        want = std::strtod(text->c_str(), nullptr);
        want_ok = !std::isinf(want) && !(want == 0 && nonzero);
    }
    if (ok != want_ok) fail(ok ? "parse_real accepts" : "parse_real refuses", t, n);
    if (ok && std::memcmp(&got, &want, sizeof got) != 0) {
        std::fprintf(stderr, "parse_real gives %.17g, strtod %.17g\n", got, want);
        fail("parse_real differs from strtod", t, n);
    }
    // The decimal it reports is the same number (a zero's sign aside).
    if (!ok && decimal.decimals != -1) fail("parse_real reports a decimal for a refused text", t, n);
    if (decimal.decimals >= 0) {
        const std::string plain = std::to_string(decimal.scaled) + "e-" + std::to_string(decimal.decimals);
        if (std::strtod(plain.c_str(), nullptr) != got) fail("parse_real reports another decimal", t, n);
    }
}

void check_integer(const char* t, size_t n) {
    int64_t s = 0;
    uint64_t u = 0;
    const IntParse got = vorna::parse_integer(t, n, s, u);

    IntParse want = IntParse::Fail;
    int64_t want_s = 0;
    uint64_t want_u = 0;
    const bool negative = n > 0 && t[0] == '-';
    const size_t b = n > 0 && (t[0] == '-' || t[0] == '+') ? 1 : 0;
    size_t e = n;
    while (e > b && is_space(t[e - 1])) --e;
    bool digits = e > b && e - b <= 20;
    for (size_t i = b; digits && i < e; ++i) digits = is_digit(t[i]);
    if (digits) {
        const std::string d(t + b, e - b);
        errno = 0;
        if (negative) {
            const long long v = std::strtoll(("-" + d).c_str(), nullptr, 10);
            if (errno == 0) {
                want = IntParse::Signed;
                want_s = v;
            }
        } else {
            const unsigned long long v = std::strtoull(d.c_str(), nullptr, 10);
            if (errno == 0) {
                if (v <= static_cast<unsigned long long>(INT64_MAX)) {
                    want = IntParse::Signed;
                    want_s = std::strtoll(d.c_str(), nullptr, 10);
                } else {
                    want = IntParse::Unsigned;
                    want_u = v;
                }
            }
        }
    }
    if (got != want) fail("parse_integer outcome differs from strtoll/strtoull", t, n);
    if (got == IntParse::Signed && s != want_s) fail("parse_integer value differs", t, n);
    if (got == IntParse::Unsigned && u != want_u) fail("parse_integer value differs", t, n);
}

void check_classify(const char* t, size_t n) {
    const std::string s(t, n);
    CellKind want;
    if (n == 0) {
        want = CellKind::Unknown;
    } else if (s == "no" || s == "No" || s == "NO" || s == "yes" || s == "Yes" || s == "YES" ||
               s == "true" || s == "True" || s == "TRUE" || s == "false" || s == "False" ||
               s == "FALSE" || s == "N" || s == "Y" || s == "n" || s == "y") {
        want = CellKind::Bool;
    } else {
        const bool sign = t[0] == '+' || t[0] == '-';
        bool all_digits = !(sign && n == 1);
        for (size_t i = sign ? 1 : 0; all_digits && i < n; ++i) all_digits = is_digit(t[i]);
        double x = 0;
        want = all_digits ? CellKind::Int
                          : vorna::parse_real(t, n, x) ? CellKind::Float : CellKind::Str;
    }
    if (vorna::classify_cell(t, n) != want) fail("classify_cell differs", t, n);
}

// The report's number forms against the C library's.
void check_number_forms(const uint8_t* data, size_t size) {
    uint8_t raw[8] = {};
    std::memcpy(raw, data, size < 8 ? size : 8);
    double x;
    int64_t v;
    std::memcpy(&x, raw, 8);
    std::memcpy(&v, raw, 8);

    char want[512];
    std::snprintf(want, sizeof want, "%f", x);
    std::string got;
    vorna::append_fixed6(got, x);
    if (got != want) {
        std::fprintf(stderr, "append_fixed6(%a) gives %s, printf %s\n", x, got.c_str(), want);
        std::abort();
    }
    std::snprintf(want, sizeof want, "%" PRId64, v);
    got.clear();
    vorna::append_integer(got, v);
    if (got != want) {
        std::fprintf(stderr, "append_integer gives %s, printf %s\n", got.c_str(), want);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Exact size, nothing after the text: no terminator to lean on.
    std::unique_ptr<char[]> held(new char[size]);
    if (size > 0) std::memcpy(held.get(), data, size);
    const char* t = held.get();
    check_real(t, size);
    check_integer(t, size);
    check_classify(t, size);
    check_number_forms(data, size);
    return 0;
}
