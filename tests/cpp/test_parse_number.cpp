// The number parsers against the byte-at-a-time versions that had no word-wise
// fast paths, copied here as the reference: same verdict, same bits, same
// untouched outputs, for texts crowded around every edge of the fast shapes.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <system_error>

#include "csv/cell.h"

namespace {

using vorna::IntParse;

inline bool ref_is_digit(char c) { return static_cast<unsigned char>(c - '0') < 10; }
inline bool ref_is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

IntParse reference_parse_integer(const char* t, size_t n, int64_t& s, uint64_t& u) {
    const bool negative = n != 0 && t[0] == '-';
    const size_t begin = (n != 0 && (t[0] == '-' || t[0] == '+')) ? 1 : 0;
    size_t end = n;
    while (end > begin && ref_is_space(t[end - 1])) --end;
    if (end == begin) return IntParse::Fail;
    if (end - begin > 20) return IntParse::Fail;

    uint64_t value = 0;
    if (end - begin <= 19) {
        for (size_t k = begin; k < end; ++k) {
            if (!ref_is_digit(t[k])) return IntParse::Fail;
            value = value * 10 + static_cast<uint64_t>(t[k] - '0');
        }
    } else {
        for (size_t k = begin; k < end; ++k) {
            if (!ref_is_digit(t[k])) return IntParse::Fail;
            const uint64_t d = static_cast<uint64_t>(t[k] - '0');
            if (value > 1844674407370955161ULL || (value == 1844674407370955161ULL && d > 5)) {
                return IntParse::Fail;
            }
            value = value * 10 + d;
        }
    }
    constexpr uint64_t kMinMagnitude = 9223372036854775808ULL;
    if (negative) {
        if (value > kMinMagnitude) return IntParse::Fail;
        s = static_cast<int64_t>(0 - value);
        return IntParse::Signed;
    }
    if (value < kMinMagnitude) {
        s = static_cast<int64_t>(value);
        return IntParse::Signed;
    }
    u = value;
    return IntParse::Unsigned;
}

bool reference_parse_real(const char* t, size_t n, double& out) {
    if (n == 0) return false;
    const char* p = t;
    const char* end = t + n;
    if (ref_is_space(*p) || ref_is_space(end[-1])) {
        while (p < end && ref_is_space(*p)) ++p;
        if (p == end) return false;
        while (ref_is_space(end[-1])) --end;
    }
    if (*p == '+') {
        if (++p == end) return false;
    }
    bool negative = false;
    if (*p == '-') {
        if (p + 1 == end || !(ref_is_digit(p[1]) || p[1] == '.')) return false;
        negative = true;
        ++p;
    }
    const char* number = p;
    uint64_t mantissa = 0;
    for (; p < end && ref_is_digit(*p); ++p) {
        mantissa = mantissa * 10 + static_cast<uint64_t>(*p - '0');
    }
    int64_t digits = p - number;
    int64_t scale = 0;
    if (p < end && *p == '.') {
        const char* fraction = ++p;
        for (; p < end && ref_is_digit(*p); ++p) {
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
        if (q < end && ref_is_digit(*q)) {
            for (; q < end && ref_is_digit(*q); ++q) {
                if (exponent < 100000) {
                    exponent = exponent * 10 + (*q - '0');
                } else {
                    small_exponent = false;
                }
            }
            if (negative_exponent) exponent = -exponent;
            p = q;
        }
    }
    if (p != end) return false;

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
    double value = 0;
    const std::from_chars_result r =
        std::from_chars(number, end, value, std::chars_format::general);
    if (r.ec != std::errc() || r.ptr != end || std::isinf(value)) return false;
    if (value == 0) {
        for (const char* d = number; d < digits_end; ++d) {
            if (*d >= '1' && *d <= '9') return false;
        }
    }
    out = negative ? -value : value;
    return true;
}

// Both parsers of each kind on an exact-size heap copy, so that a read past
// the text's end shows under ASan. Outputs start from a sentinel and are
// compared whatever the verdict: an output written on failure is a change too.
void expect_same(const std::string& text) {
    std::unique_ptr<char[]> cell(new char[text.size()]);
    std::memcpy(cell.get(), text.data(), text.size());
    const char* t = cell.get();
    const size_t n = text.size();

    double got = -1234.5;
    double want = -1234.5;
    vorna::DecimalForm decimal{-5, 3};
    const bool got_ok = vorna::parse_real(t, n, got, decimal);
    const bool want_ok = reference_parse_real(t, n, want);
    ASSERT_EQ(got_ok, want_ok) << "parse_real [" << text << "]";
    ASSERT_EQ(std::memcmp(&got, &want, sizeof got), 0)
        << "parse_real [" << text << "] gave " << got << " want " << want;
    // The decimal it reports is the same number written plainly (a zero's
    // sign aside: its decimal is 0).
    if (!got_ok) ASSERT_EQ(decimal.decimals, -1) << "parse_real [" << text << "]";
    if (decimal.decimals >= 0) {
        const std::string plain = std::to_string(decimal.scaled) + "e-" + std::to_string(decimal.decimals);
        double again = -1234.5;
        ASSERT_TRUE(reference_parse_real(plain.data(), plain.size(), again)) << plain;
        ASSERT_TRUE(again == got) << "parse_real [" << text << "] as the decimal " << plain;
    }

    int64_t got_s = -77;
    int64_t want_s = -77;
    uint64_t got_u = 77;
    uint64_t want_u = 77;
    const IntParse got_kind = vorna::parse_integer(t, n, got_s, got_u);
    const IntParse want_kind = reference_parse_integer(t, n, want_s, want_u);
    ASSERT_EQ(got_kind, want_kind) << "parse_integer [" << text << "]";
    ASSERT_EQ(got_s, want_s) << "parse_integer [" << text << "]";
    ASSERT_EQ(got_u, want_u) << "parse_integer [" << text << "]";
}

// Bytes next to the digits in value or in the tests the parsers make:
// '/' and ':' border '0'..'9', 0xB0..0xBA and 0xC6 sit where the word-wise
// digit test changes its mind, and the rest are the grammar's own.
const char kOddBytes[] = {'/',  ':',  '.',  'e',  'E',  '+',  '-',  ' ',  '\t', '\r', '\n',
                          'a',  'x',  '\0', '\x80', '\xB0', '\xB9', '\xBA', '\xC6', '\xFF', ','};

// Every length 0..25, every position: a run of digits (with the sign,
// point and exponent variants around it) with one odd byte put in its place.
TEST(NumberParsersMatchReference, OddByteAtEveryPosition) {
    std::mt19937_64 rng(11);
    const char* prefixes[] = {"", "-", "+"};
    for (size_t length = 0; length <= 25; ++length) {
        for (const char* prefix : prefixes) {
            for (const char* suffix : {"", "e+05", "E-12"}) {
                std::string digits(length, '0');
                for (char& c : digits) c = static_cast<char>('0' + rng() % 10);
                const std::string plain = prefix + digits + suffix;
                expect_same(plain);
                for (size_t at = 0; at < plain.size(); ++at) {
                    for (char odd : kOddBytes) {
                        std::string text = plain;
                        text[at] = odd;
                        expect_same(text);
                        if (HasFatalFailure()) return;
                    }
                }
            }
        }
    }
}

// A digit run of the given length: leading zeros at times, all nines at
// times, else random.
std::string digit_run(std::mt19937_64& rng, int length) {
    std::string s(static_cast<size_t>(length), '0');
    const int mode = static_cast<int>(rng() % 6);
    const int zeros = mode == 0 ? static_cast<int>(rng() % (length + 1)) : 0;
    for (int k = zeros; k < length; ++k) {
        s[k] = mode == 1 ? '9' : static_cast<char>('0' + rng() % 10);
    }
    return s;
}

// Digit counts the word boundaries and the 19-digit limit care about.
int edgy_count(std::mt19937_64& rng) {
    static const int counts[] = {0, 1, 2, 3, 4, 7, 8, 9, 15, 16, 17, 18, 19, 20, 21};
    return rng() % 4 == 0 ? static_cast<int>(rng() % 26) : counts[rng() % std::size(counts)];
}

// Texts shaped like numbers, most of them near an edge of the fast shapes:
// 18/19/20 digits, the point anywhere (word boundaries included), two-digit
// exponents and their neighbours, mantissas around 2^53, the integer limits;
// then a byte replaced, inserted or dropped, or whitespace at either end.
// The decimal a plain real wrote comes with its value; other shapes leave
// it unknown.
TEST(ParseReal, ReportsThePlainDecimal) {
    struct Case {
        const char* text;
        int64_t scaled;
        int decimals;
    };
    const Case cases[] = {
        {"12.5", 125, 1},
        {"-0.0001", -1, 4},
        {"7", 7, 0},
        {"1234567.891234", 1234567891234, 6},
        {"-12345678.9012345678", -123456789012345678, 10},
        {"1e3", 0, -1},                     // no decimals: a power left over
        {"12345678901234567890", 0, -1},    // past 2^63
        {"0.0000000000000000001", 0, -1},   // more than 18 decimals
        {"1.5x", 0, -1},                    // not a number
    };
    for (const Case& c : cases) {
        double x;
        vorna::DecimalForm d;
        vorna::parse_real(c.text, std::strlen(c.text), x, d);
        EXPECT_EQ(d.decimals, c.decimals) << c.text;
        if (c.decimals >= 0) EXPECT_EQ(d.scaled, c.scaled) << c.text;
    }
}

TEST(NumberParsersMatchReference, NumberShapes) {
    std::mt19937_64 rng(2024);
    const char* specials[] = {"9007199254740992", "9007199254740993", "9007199254740991",
                              "9223372036854775807", "9223372036854775808",
                              "9223372036854775809", "18446744073709551615",
                              "18446744073709551616", "10000000000000000000",
                              "9999999999999999999"};
    const char* exponents[] = {"e+05", "e-05", "E+00", "e-22", "e+22", "e-23", "e+23", "e+99",
                               "e-99", "e5",   "e+5",  "e+123", "e",   "e+",   "E-",   "e-0",
                               "e+-1", "ee+01"};
    for (int round = 0; round < 300000; ++round) {
        std::string text;
        const int sign = static_cast<int>(rng() % 8);
        if (sign < 3) text += '-';
        if (sign == 3) text += '+';
        const int total = rng() % 3 == 0 ? 18 + static_cast<int>(rng() % 3) : edgy_count(rng);
        const std::string digits =
            rng() % 10 == 0 ? specials[rng() % std::size(specials)] : digit_run(rng, total);
        if (rng() % 3 != 0) {
            const size_t point = rng() % (digits.size() + 1);
            text += digits.substr(0, point) + "." + digits.substr(point);
        } else {
            text += digits;
        }
        if (rng() % 3 == 0) {
            text += rng() % 4 == 0 ? exponents[rng() % std::size(exponents)]
                                   : std::string(rng() % 2 ? "e" : "E") +
                                         (rng() % 2 ? "+" : "-") +
                                         static_cast<char>('0' + rng() % 10) +
                                         static_cast<char>('0' + rng() % 10);
        }
        switch (rng() % 8) {
            case 0:
                if (!text.empty()) text[rng() % text.size()] = kOddBytes[rng() % std::size(kOddBytes)];
                break;
            case 1:
                text.insert(rng() % (text.size() + 1), 1, kOddBytes[rng() % std::size(kOddBytes)]);
                break;
            case 2:
                if (!text.empty()) text.erase(rng() % text.size(), 1);
                break;
            case 3: text = (rng() % 2 ? " " : "\t") + text; break;
            case 4: text += rng() % 2 ? " " : "\r\n"; break;
            default: break;
        }
        expect_same(text);
        if (HasFatalFailure()) return;
    }
}

// Short texts over a small alphabet, every length 0..25: shapes no number
// generator thinks of.
TEST(NumberParsersMatchReference, Noise) {
    std::mt19937_64 rng(5);
    const char alphabet[] = "0123456789000000000011111.-+eE /:\x80\xBA";
    for (int round = 0; round < 100000; ++round) {
        std::string text(rng() % 26, ' ');
        for (char& c : text) c = alphabet[rng() % (sizeof alphabet - 1)];
        expect_same(text);
        if (HasFatalFailure()) return;
    }
}

}  // namespace
