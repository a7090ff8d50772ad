/*
 * Turns a date or date-time text into epoch microseconds in one left-to-right pass without
 * allocating. The date part is checked and converted to a day number first; a ten-character text
 * ends there, and a longer one goes on through time, fraction and zone with k as the read
 * position. Any failed check returns None before micros is written, so the caller's value changes
 * only on success.
 */
#include "core/iso_datetime.h"

namespace vorna {

namespace {

constexpr int64_t kMicrosPerSecond = 1000000;
constexpr int64_t kMicrosPerDay = 86400 * kMicrosPerSecond;

// A character below '0' wraps to a large value in the unsigned char, so a single test against 10
// rejects everything that is not a digit.
inline unsigned digit(char c) noexcept { return static_cast<unsigned char>(c - '0'); }

// Two ASCII digits at t as a number, or a value above 99 when either is not
// a digit.
inline unsigned two_digits(const char* t) noexcept {
    const unsigned a = digit(t[0]);
    const unsigned b = digit(t[1]);
    // 1000 exceeds each upper limit the callers test (12, days in the month, 23, 59), so their
    // range checks also catch non-digits.
    return (a < 10 && b < 10) ? a * 10 + b : 1000;
}

inline bool is_leap(unsigned y) noexcept { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

inline unsigned days_in_month(unsigned y, unsigned m) noexcept {
    static constexpr unsigned char kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && is_leap(y) ? 29 : kDays[m - 1];
}

}  // namespace

IsoShape parse_iso_datetime(const char* t, size_t n, int64_t& micros) noexcept {
    if (!may_be_iso_date(t, n) || t[7] != '-') return IsoShape::None;
    const unsigned year = digit(t[0]) * 1000 + digit(t[1]) * 100 + digit(t[2]) * 10 + digit(t[3]);
    const unsigned month = two_digits(t + 5);
    const unsigned day = two_digits(t + 8);
    // The month tests must come before days_in_month(), which indexes its table with m - 1.
    if (year == 0 || month < 1 || month > 12 || day < 1 || day > days_in_month(year, month))
        return IsoShape::None;
    const int64_t days = days_from_civil(year, month, day);
    if (n == 10) {
        micros = days * kMicrosPerDay;
        return IsoShape::Date;
    }

    // Time of day: HH:MM, then :SS and .fraction when present.
    if (n < 16 || (t[10] != 'T' && t[10] != ' ') || t[13] != ':') return IsoShape::None;
    const unsigned hour = two_digits(t + 11);
    const unsigned minute = two_digits(t + 14);
    if (hour > 23 || minute > 59) return IsoShape::None;
    unsigned second = 0;
    int64_t fraction = 0;  // microseconds
    size_t k = 16;
    if (k < n && t[k] == ':') {
        if (n - k < 3) return IsoShape::None;
        second = two_digits(t + k + 1);
        if (second > 59) return IsoShape::None;
        k += 3;
        if (k < n && t[k] == '.') {
            ++k;
            size_t digits = 0;
            // Digits past the sixth are still counted, for the limit of nine, but not added.
            while (k < n && digit(t[k]) < 10) {
                if (digits < 6) fraction = fraction * 10 + digit(t[k]);
                ++digits;
                ++k;
            }
            if (digits == 0 || digits > 9) return IsoShape::None;
            // Pads short fractions to microseconds: ".5" reads as 5 and is multiplied by 10 five
            // times, giving 500000.
            for (size_t i = digits; i < 6; ++i) fraction *= 10;
        }
    }

    // Zone: nothing (taken as UTC), Z, or a signed HH:MM offset.
    int64_t offset_minutes = 0;
    if (k < n) {
        if (t[k] == 'Z') {
            ++k;
        } else if (t[k] == '+' || t[k] == '-') {
            if (n - k < 6 || t[k + 3] != ':') return IsoShape::None;
            const unsigned oh = two_digits(t + k + 1);
            const unsigned om = two_digits(t + k + 4);
            if (oh > 23 || om > 59) return IsoShape::None;
            offset_minutes = static_cast<int64_t>(oh * 60 + om);
            if (t[k] == '-') offset_minutes = -offset_minutes;
            k += 6;
        }
        // Rejects trailing characters, including an unknown zone letter, which leaves k where it
        // was.
        if (k != n) return IsoShape::None;
    }

    // Signed, since the offset can push the time before midnight: 01:00+02:00 gives 3600 - 7200 =
    // -3600, an hour into the previous day.
    const int64_t seconds = static_cast<int64_t>(hour * 3600 + minute * 60 + second) -
                            offset_minutes * 60;
    micros = days * kMicrosPerDay + seconds * kMicrosPerSecond + fraction;
    return IsoShape::DateTime;
}

}  // namespace vorna
