// The ISO date grammar against instants computed by Python's datetime, and
// the texts written back from microseconds.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "core/datetime_text.h"
#include "core/iso_datetime.h"

namespace {

using vorna::DatetimeUnit;
using vorna::IsoShape;

// A text with the shape and the microseconds since 1970-01-01T00:00 UTC it must give. A text
// without an offset is read as UTC, and an offset is subtracted: 12:34:56+02:00 is 10:34:56 UTC,
// 7200 seconds less than the same text without it.
struct Accepted {
    const char* text;
    IsoShape shape;
    int64_t micros;
};

TEST(IsoDatetime, AcceptedTextsGiveTheirInstant) {
    const Accepted cases[] = {
        {"1970-01-01", IsoShape::Date, 0LL},
        {"2024-02-29", IsoShape::Date, 1709164800000000LL},   // leap year
        {"2000-02-29", IsoShape::Date, 951782400000000LL},    // leap by the 400 rule
        {"0001-01-01", IsoShape::Date, -62135596800000000LL},
        {"9999-12-31", IsoShape::Date, 253402214400000000LL},
        {"1969-12-31T23:59:59.999999", IsoShape::DateTime, -1LL},
        {"2024-03-10T12:34", IsoShape::DateTime, 1710074040000000LL},
        {"2024-03-10 12:34:56", IsoShape::DateTime, 1710074096000000LL},
        {"2024-03-10T12:34:56.5", IsoShape::DateTime, 1710074096500000LL},
        // Digits past the microsecond are dropped: toward the past.
        {"2024-03-10T12:34:56.123456789Z", IsoShape::DateTime, 1710074096123456LL},
        {"1969-12-31T23:59:59.9999999", IsoShape::DateTime, -1LL},
        {"2024-03-10T12:34:56+02:00", IsoShape::DateTime, 1710066896000000LL},
        {"2024-03-10T01:00-05:30", IsoShape::DateTime, 1710052200000000LL},
        {"2024-01-01T00:30+01:00", IsoShape::DateTime, 1704065400000000LL},  // into the year before
        {"0001-01-01T00:00:00Z", IsoShape::DateTime, -62135596800000000LL},
        {"0001-01-01T00:00+01:00", IsoShape::DateTime, -62135600400000000LL},  // before year 1
        {"9999-12-31T23:59:59.999999Z", IsoShape::DateTime, 253402300799999999LL},
    };
    for (const Accepted& c : cases) {
        // Starts at a value that no case expects, so a parser that returns the right shape without
        // storing the instant fails even for the epoch, where the answer is 0.
        int64_t us = 12345;
        EXPECT_EQ(vorna::parse_iso_datetime(c.text, std::strlen(c.text), us), c.shape) << c.text;
        EXPECT_EQ(us, c.micros) << c.text;
    }
}

// Near misses of the grammar, each of which must be refused as a whole. 1900 is no leap year
// although 4 divides it, hour 24 and second 60 are out of range, nine fraction digits are the
// limit, T and Z must be upper case, and an offset needs its colon and minutes. Spaces or other
// bytes around a valid text are refused too.
TEST(IsoDatetime, RefusedTexts) {
    const char* const cases[] = {
        "", "2024", "2024-01", "2024-1-01", "2024-01-1", "24-01-01", "2024/01/01",
        "2024-02-30", "2023-02-29", "1900-02-29", "2024-04-31", "2024-13-01", "2024-00-10",
        "2024-01-00", "0000-01-01",
        "2024-01-01T", "2024-01-01T1", "2024-01-01T12", "2024-01-01T12:3", "2024-01-01t12:30",
        "2024-01-01_12:30", "2024-01-01T25:00", "2024-01-01T24:00", "2024-01-01T12:60",
        "2024-01-01T12:30:60", "2024-01-01T12:30:5", "2024-01-01T12:30:59.",
        "2024-01-01T12:30:59.1234567890", "2024-01-01T12:30:59,5", "2024-01-01T12:30z",
        "2024-01-01T12:30+0100", "2024-01-01T12:30+01", "2024-01-01T12:30+24:00",
        "2024-01-01T12:30+01:60", "2024-01-01T12:30Z ", " 2024-01-01", "2024-01-01 ",
        "2024-01-01x", "-2024-01-01", "+2024-01-01", "2024-01-01T12:30:00Zfoo",
        "12345-01-01",
    };
    for (const char* t : cases) {
        // Only the returned shape is checked here; what a refusal leaves in us is not part of this
        // test.
        int64_t us = 0;
        EXPECT_EQ(vorna::parse_iso_datetime(t, std::strlen(t), us), IsoShape::None) << t;
    }
}

// A text's bytes end exactly where its length says: nothing past them is
// read (a heap copy of that exact size shows an over-read under ASan).
TEST(IsoDatetime, ReadsOnlyItsBytes) {
    const std::string full = "2024-03-10T12:34:56.123456+02:00";
    for (size_t n = 0; n <= full.size(); ++n) {
        // Length 0 still gets a one-byte block, so the parser is handed a real pointer and must go
        // by the length alone.
        char* copy = new char[n == 0 ? 1 : n];
        std::memcpy(copy, full.data(), n);
        int64_t us = 0;
        const IsoShape shape = vorna::parse_iso_datetime(copy, n, us);
        // The prefixes that are complete texts: 10 ends after the day, 16 after the minutes, 19
        // after the seconds, 21 to 26 after one to six fraction digits, and the full 32 after the
        // offset. Length 20 ends in a bare point, and 27 to 31 cut the offset short.
        const bool whole = n == 10 || n == 16 || n == 19 || n == 21 || n == 22 || n == 23 ||
                           n == 24 || n == 25 || n == 26 || n == full.size();
        EXPECT_EQ(shape != IsoShape::None, whole) << full.substr(0, n);
        delete[] copy;
    }
}

// An instant or length in microseconds, the unit that picks its form, and whether a Z is expected
// at the end.
struct Written {
    int64_t micros;
    DatetimeUnit unit;
    bool utc;
    const char* text;
};

// A Date that is not at midnight gains its time instead of losing it, and years outside 0000 to
// 9999 carry a sign. Dates and times write a fraction with six digits, while durations drop
// trailing zeros: 90061500000 is 90061.5 s, that is 86400 + 3600 + 60 + 1.5, hence P1DT1H1M1.5S.
// The INT64_MIN and INT64_MAX rows hold the conversion to the ends of its range without overflow.
TEST(DatetimeText, WritesIsoTexts) {
    const Written cases[] = {
        {0, DatetimeUnit::Date, false, "1970-01-01"},
        {1709164800000000LL, DatetimeUnit::Date, false, "2024-02-29"},
        {1709164800000001LL, DatetimeUnit::Date, false, "2024-02-29T00:00:00.000001"},
        {0, DatetimeUnit::Timestamp, false, "1970-01-01T00:00:00"},
        {-1, DatetimeUnit::Timestamp, true, "1969-12-31T23:59:59.999999Z"},
        {1710066896000000LL, DatetimeUnit::Timestamp, false, "2024-03-10T10:34:56"},
        {-62135596800000000LL, DatetimeUnit::Date, false, "0001-01-01"},
        {-62135600400000000LL, DatetimeUnit::Timestamp, false, "0000-12-31T23:00:00"},
        {253402300799999999LL, DatetimeUnit::Timestamp, false, "9999-12-31T23:59:59.999999"},
        {253402300800000000LL, DatetimeUnit::Date, false, "+10000-01-01"},
        {-62167219200000000LL - 86400000000LL, DatetimeUnit::Date, false, "-0001-12-31"},
        {45296000000LL, DatetimeUnit::Time, false, "12:34:56"},
        {45296500000LL, DatetimeUnit::Time, false, "12:34:56.500000"},
        {86400000000LL, DatetimeUnit::Time, false, "P1D"},  // past one day: a duration
        {0, DatetimeUnit::Duration, false, "PT0S"},
        {90061500000LL, DatetimeUnit::Duration, false, "P1DT1H1M1.5S"},
        {-3600000000LL, DatetimeUnit::Duration, false, "-PT1H"},
        {INT64_MIN, DatetimeUnit::Timestamp, false, "-290308-12-21T19:59:05.224192"},
        {INT64_MAX, DatetimeUnit::Timestamp, false, "+294247-01-10T04:00:54.775807"},
        {INT64_MIN, DatetimeUnit::Duration, false, "-P106751991DT4H54.775808S"},
    };
    for (const Written& c : cases)
        EXPECT_EQ(vorna::datetime_text(c.micros, c.unit, c.utc), c.text) << c.micros;
    // duration_text takes an unsigned magnitude, so it also covers lengths beyond int64, such as
    // the 2^63 that negating INT64_MIN needs.
    EXPECT_EQ(vorna::duration_text(UINT64_MAX, false), "P213503982DT8H1M49.551615S");
}

// Days across the years 1 to 9999 (every 13th: all places of months and
// leap years) read back to the texts they came from.
TEST(DatetimeText, DatesRoundTrip) {
    // The range runs from day -719162 to day 2932896 counted from 1970-01-01, about 281,000 dates
    // at this step.
    for (int64_t days = vorna::days_from_civil(1, 1, 1); days <= vorna::days_from_civil(9999, 12, 31);
         days += 13) {
        // At most about 2.5e17 in magnitude, so the product stays well inside int64.
        const int64_t us = days * 86400000000LL;
        const std::string text = vorna::datetime_text(us, DatetimeUnit::Date, false);
        int64_t back = 0;
        // The shape must come back as Date, which also proves that a whole day was written without
        // a time part. The assertions stop at the first bad date rather than reporting thousands.
        ASSERT_EQ(vorna::parse_iso_datetime(text.data(), text.size(), back), IsoShape::Date) << text;
        ASSERT_EQ(back, us) << text;
    }
}

}  // namespace
