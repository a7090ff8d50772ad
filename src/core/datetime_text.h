#pragma once
// What a datetime column's numbers mean, and their ISO-8601 texts.
//
// Every datetime value is held as an int64 count of microseconds: dates
// and timestamps since 1970-01-01T00:00 UTC, times of day since midnight,
// durations as they are. CSV texts and Arrow columns of any unit land on
// the same scale, so their statistics agree.
#include <cstdint>
#include <string>

namespace vorna {

// Ordered so that merging two CSV parts keeps the wider of Date and
// Timestamp (a column with one time of day is a timestamp column); the
// first two codes match IsoShape's.
enum class DatetimeUnit : uint8_t {
    None = 0,  // not a datetime column, or ticks kept raw
    Date = 1,
    Timestamp = 2,
    Time = 3,
    Duration = 4,
};

// "date", "timestamp", "time", "duration"; "" for None.
const char* datetime_unit_name(DatetimeUnit unit) noexcept;

// The value as ISO-8601 text by its unit:
//   Date       YYYY-MM-DD (a value off midnight as a Timestamp)
//   Timestamp  YYYY-MM-DDTHH:MM:SS[.ffffff], then Z when `utc`
//   Time       HH:MM:SS[.ffffff] (outside one day: as a Duration)
//   Duration   see duration_text
// Years outside 0001-9999 get a sign and at least four digits.
std::string datetime_text(int64_t micros, DatetimeUnit unit, bool utc);

// An ISO-8601 duration: [-]P[nD][T[nH][nM][n[.f]S]], "PT0S" for zero; the
// fraction without trailing zeros. Magnitude and sign apart, so that the
// whole int64 span fits.
std::string duration_text(uint64_t magnitude_micros, bool negative);

}  // namespace vorna
