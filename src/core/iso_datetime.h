#pragma once
// ISO-8601 date and date-time texts read as epoch microseconds (UTC):
//   YYYY-MM-DD
//   YYYY-MM-DD(T| )HH:MM[:SS[.f{1,9}]][Z|+HH:MM|-HH:MM]
// Years 0001 to 9999, real calendar days (leap years by the Gregorian
// rule), hours 00-23, minutes and seconds 00-59 (no leap second, no
// 24:00), offsets up to 23:59. A text with an offset is moved to UTC; one
// without is taken as UTC. Fraction digits past the sixth are dropped,
// which rounds the instant toward the past (the fraction only ever adds).
#include <cstddef>
#include <cstdint>

namespace vorna {

enum class IsoShape : uint8_t {
    None = 0,      // not a date text
    Date = 1,      // YYYY-MM-DD
    DateTime = 2,  // with a time of day
};

// Days from 1970-01-01 to the proleptic Gregorian date y-m-d (any year).
constexpr int64_t days_from_civil(int64_t y, unsigned m, unsigned d) noexcept {
    y -= m <= 2 ? 1 : 0;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Cheap first look: four digits and a '-' at index 4, the bytes every
// accepted text starts with. Cells that fail it cost one comparison or two.
inline bool may_be_iso_date(const char* t, size_t n) noexcept {
    if (n < 10 || t[4] != '-') return false;
    const auto d = [](char c) { return static_cast<unsigned char>(c - '0') < 10; };
    return d(t[0]) && d(t[1]) && d(t[2]) && d(t[3]);
}

// The shape of `t` and, unless None, its instant in `micros`.
IsoShape parse_iso_datetime(const char* t, size_t n, int64_t& micros) noexcept;

}  // namespace vorna
