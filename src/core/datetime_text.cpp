/*
 * Turns microsecond counts into ISO-8601 text with integer arithmetic, so no fraction is rounded.
 * datetime_text picks the form by unit: dates and timestamps are split into a floored day number
 * and a clock within that day, which two helpers append in turn. Durations, and times of day that
 * do not fit in one day, go to duration_text as a magnitude and a sign. Nothing is shared between
 * calls.
 */
#include "core/datetime_text.h"

#include <cstdio>

namespace vorna {

namespace {

constexpr int64_t kMicrosPerSecond = 1000000;
constexpr int64_t kMicrosPerDay = 86400 * kMicrosPerSecond;

// Floor division, for instants before 1970.
inline int64_t floor_div(int64_t a, int64_t b) noexcept {
    const int64_t q = a / b;
    // C++ division truncates toward zero, so an inexact quotient of mixed signs is one too high:
    // -1 us over a day gives 0, corrected to day -1.
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

struct Civil {
    int64_t y;
    unsigned m;
    unsigned d;
};

// Inverse of days_from_civil (iso_datetime.h).
Civil civil_from_days(int64_t z) noexcept {
    // Moves day 0 from 1970-01-01 to 0000-03-01. With years starting in March the leap day comes
    // last, so month lengths follow one formula.
    z += 719468;
    // An era is 400 years, 146097 days; the offset makes the division floor for negative z, which
    // keeps doe in 0..146096.
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    // January and February close the March-based year, so they take the next calendar year. Day 0
    // gives era 4, yoe 369, m 1: 369 + 1600 + 1 = 1970.
    return Civil{static_cast<int64_t>(yoe) + era * 400 + (m <= 2 ? 1 : 0), m, d};
}

void append_date(std::string& out, int64_t days) {
    const Civil c = civil_from_days(days);
    char buf[40];
    int len;
    if (c.y >= 0 && c.y <= 9999) {
        len = std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u", static_cast<long long>(c.y), c.m, c.d);
    } else {
        // The sign counts toward the width of five: -1 prints as -0001, 10000 as +10000.
        len = std::snprintf(buf, sizeof buf, "%+05lld-%02u-%02u", static_cast<long long>(c.y), c.m, c.d);
    }
    out.append(buf, static_cast<size_t>(len));
}

// HH:MM:SS and .ffffff when the microseconds are not zero; 0 <= us < a day.
void append_clock(std::string& out, int64_t us) {
    const int64_t s = us / kMicrosPerSecond;
    const int64_t f = us % kMicrosPerSecond;
    char buf[32];
    int len = std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld", static_cast<long long>(s / 3600),
                            static_cast<long long>(s / 60 % 60), static_cast<long long>(s % 60));
    if (f != 0) len += std::snprintf(buf + len, sizeof buf - len, ".%06lld", static_cast<long long>(f));
    out.append(buf, static_cast<size_t>(len));
}

}  // namespace

const char* datetime_unit_name(DatetimeUnit unit) noexcept {
    switch (unit) {
        case DatetimeUnit::Date: return "date";
        case DatetimeUnit::Timestamp: return "timestamp";
        case DatetimeUnit::Time: return "time";
        case DatetimeUnit::Duration: return "duration";
        case DatetimeUnit::None: break;
    }
    return "";
}

std::string datetime_text(int64_t micros, DatetimeUnit unit, bool utc) {
    std::string out;
    if (unit == DatetimeUnit::Duration ||
        (unit == DatetimeUnit::Time && (micros < 0 || micros >= kMicrosPerDay))) {
        const bool negative = micros < 0;
        // Negating as unsigned also holds for INT64_MIN, whose magnitude 2^63 does not fit in
        // int64.
        const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(micros) : static_cast<uint64_t>(micros);
        return duration_text(magnitude, negative);
    }
    if (unit == DatetimeUnit::Time) {
        append_clock(out, micros);
        return out;
    }
    // Remainder first: days * kMicrosPerDay can pass int64 near its ends.
    const int64_t days = floor_div(micros, kMicrosPerDay);
    int64_t clock = micros % kMicrosPerDay;
    // The remainder takes the dividend's sign; adding a day matches the floored day number. -1 us
    // becomes 1969-12-31T23:59:59.999999.
    if (clock < 0) clock += kMicrosPerDay;
    append_date(out, days);
    if (unit == DatetimeUnit::Date && clock == 0) return out;
    out.push_back('T');
    append_clock(out, clock);
    if (utc) out.push_back('Z');
    return out;
}

std::string duration_text(uint64_t magnitude_micros, bool negative) {
    if (magnitude_micros == 0) return "PT0S";
    const uint64_t us_per_s = 1000000;
    const uint64_t total_s = magnitude_micros / us_per_s;
    const uint64_t frac = magnitude_micros % us_per_s;
    const uint64_t days = total_s / 86400;
    const uint64_t h = total_s / 3600 % 24;
    const uint64_t m = total_s / 60 % 60;
    const uint64_t s = total_s % 60;
    std::string out = negative ? "-P" : "P";
    char buf[32];
    if (days != 0) {
        out.append(buf, static_cast<size_t>(std::snprintf(buf, sizeof buf, "%lluD",
                                                          static_cast<unsigned long long>(days))));
    }
    // Whole days end here, as P1D: a T must be followed by a time part.
    if (h == 0 && m == 0 && s == 0 && frac == 0) return out;
    out.push_back('T');
    if (h != 0) out.append(buf, static_cast<size_t>(std::snprintf(buf, sizeof buf, "%lluH",
                                                                  static_cast<unsigned long long>(h))));
    if (m != 0) out.append(buf, static_cast<size_t>(std::snprintf(buf, sizeof buf, "%lluM",
                                                                  static_cast<unsigned long long>(m))));
    // A fraction alone still needs its zero seconds: 500000 us is PT0.5S. As frac is not zero, the
    // trimming stops at a digit before it reaches the point.
    if (s != 0 || frac != 0) {
        int len = std::snprintf(buf, sizeof buf, "%llu", static_cast<unsigned long long>(s));
        if (frac != 0) {
            len += std::snprintf(buf + len, sizeof buf - len, ".%06llu", static_cast<unsigned long long>(frac));
            while (buf[len - 1] == '0') --len;
        }
        buf[len++] = 'S';
        out.append(buf, static_cast<size_t>(len));
    }
    return out;
}

}  // namespace vorna
