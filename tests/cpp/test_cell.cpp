/*
 * Pins down how one CSV cell's text becomes a type, a number and a change to its column's
 * statistics. The functions for null texts, cell kinds, reals, integers and booleans are first
 * checked alone on tables of texts, and reals also against strtod on random input. process_cell is
 * then fed cell by cell: it puts nulls aside, lets the first other cell fix an Unknown column's
 * type, parses by that type and updates accumulator and sketch. These live in the fixture with the
 * type and carry over between feeds, so the order of cells matters.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "core/column_accumulator.h"
#include "core/distinct_sketch.h"
#include "csv/cell.h"

namespace {

using vorna::CellKind;

TEST(IsNullText, Table) {
    // Letter case does not matter, but the whole text must match: a space on either side, a sign
    // or an extra character makes it an ordinary value.
    const char* nulls[] = {"",     "?",    "NA",   "na",   "nA",   "N/A",  "n/a", "#N/A",
                           "#n/a", "None", "NONE", "NULL", "null", "NaN",  "nan"};
    for (const char* t : nulls) EXPECT_TRUE(vorna::is_null_text(t, std::strlen(t))) << t;
    const char* not_nulls[] = {" NA", "NA ", "-nan", "nulls", "N",
                               "0",   "NAN!", "N\\A", "#NA",  "??"};
    for (const char* t : not_nulls) EXPECT_FALSE(vorna::is_null_text(t, std::strlen(t))) << t;
}

TEST(ClassifyCell, Table) {
    // Booleans count only in lower case, upper case or with a single leading capital, so "tRue" is
    // text. An Int is an optional sign and digits, even 30 of them, which no int64 holds. Other
    // texts that read as a real number are Floats: " 42" because of its space, "+-5" because it
    // reads as -5. "1e400" overflows and so stays text.
    const struct {
        const char* text;
        CellKind kind;
    } cases[] = {
        {"", CellKind::Unknown},
        {"true", CellKind::Bool},   {"True", CellKind::Bool},   {"TRUE", CellKind::Bool},
        {"false", CellKind::Bool},  {"False", CellKind::Bool},  {"FALSE", CellKind::Bool},
        {"yes", CellKind::Bool},    {"Yes", CellKind::Bool},    {"YES", CellKind::Bool},
        {"no", CellKind::Bool},     {"No", CellKind::Bool},     {"NO", CellKind::Bool},
        {"Y", CellKind::Bool},      {"y", CellKind::Bool},      {"N", CellKind::Bool},
        {"n", CellKind::Bool},
        {"tRue", CellKind::Str},    {"yEs", CellKind::Str},     {"T", CellKind::Str},
        {"F", CellKind::Str},       {"nO", CellKind::Str},
        {"0", CellKind::Int},       {"1", CellKind::Int},       {"+5", CellKind::Int},
        {"-5", CellKind::Int},      {"123456789012345678901234567890", CellKind::Int},
        {"+", CellKind::Str},       {"-", CellKind::Str},       {"+-5", CellKind::Float},
        {"-+5", CellKind::Str},
        {"1.5", CellKind::Float},   {".5", CellKind::Float},    {"5.", CellKind::Float},
        {"1e5", CellKind::Float},   {"1E-3", CellKind::Float},  {" 2.5 ", CellKind::Float},
        {" 42", CellKind::Float},   {"1e", CellKind::Str},      {"1.5x", CellKind::Str},
        {"1,5", CellKind::Str},     {"0x1A", CellKind::Str},    {"inf", CellKind::Str},
        {"infinity", CellKind::Str}, {"-nan", CellKind::Str},   {"1e400", CellKind::Str},
        {".", CellKind::Str},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(vorna::classify_cell(c.text, std::strlen(c.text)), c.kind)
            << "[" << c.text << "]";
    }
}

TEST(ParseReal, Values) {
    // With zero digits the exponent does not matter, so "0e999" is 0 although "1e400" fails.
    // 1.7976931348623158e308 lies just above the largest double but is close enough to round down
    // to it; ending in 9 instead, it overflows and is refused, as Failures shows.
    const struct {
        const char* text;
        double value;
    } cases[] = {
        {"0", 0.0},
        {"7", 7.0},
        {"12", 12.0},
        {"+12", 12.0},
        {"-12", -12.0},
        {"999999999999999", 999999999999999.0},
        {"1234567890123456789", 1234567890123456789.0},
        {"9007199254740993", 9007199254740992.0},  // tie rounds to even
        {"0.1", 0.1},
        {"1e5", 1e5},
        {"1E-3", 1e-3},
        {"1e+2", 100.0},
        {" 2.5 ", 2.5},
        {"\t-3.25\r\n", -3.25},
        {"+.5", 0.5},
        {"-.5", -0.5},
        {"5.", 5.0},
        {"+-5", -5.0},
        {"0e999", 0.0},
        {"0e99999999999999999999", 0.0},
        {"5e-324", std::numeric_limits<double>::denorm_min()},
        {"2.2250738585072011e-308", 2.2250738585072011e-308},
        {"1.7976931348623158e308", std::numeric_limits<double>::max()},
        // The midpoint between 0.1 and the next double: ties to even (0.1),
        // and one more digit tips it up.
        {"0.100000000000000012490009027033011079765856266021728515625", 0.1},
        {"0.1000000000000000124900090270330110797658562660217285156251", 0.10000000000000002},
    };
    for (const auto& c : cases) {
        // Starts at a value no case expects, so a call that returns true without writing its
        // result is caught.
        double got = -12345;
        ASSERT_TRUE(vorna::parse_real(c.text, std::strlen(c.text), got)) << c.text;
        EXPECT_EQ(got, c.value) << c.text;
    }
    double z = 1;
    ASSERT_TRUE(vorna::parse_real("-0", 2, z));
    // -0.0 compares equal to 0.0, so the sign has to be asked for separately.
    EXPECT_TRUE(z == 0 && std::signbit(z));
    ASSERT_TRUE(vorna::parse_real("-0.0e5", 6, z));
    EXPECT_TRUE(z == 0 && std::signbit(z));
}

// Random decimal texts against glibc's strtod, which rounds correctly: the
// exact fast path and the general conversion must both agree with it.
TEST(ParseReal, MatchesCorrectlyRoundedConversion) {
    std::mt19937_64 rng(77);
    for (int round = 0; round < 200000; ++round) {
        std::string s;
        if (rng() % 4 == 0) s += (rng() % 2) ? '-' : '+';
        const int digits = 1 + static_cast<int>(rng() % 24);
        // The point goes in front of digit number `point`. When it equals `digits`, the loop never
        // gets there and the text has no point.
        const int point = static_cast<int>(rng() % (digits + 1));
        for (int k = 0; k < digits; ++k) {
            if (k == point) s += '.';
            s += static_cast<char>('0' + rng() % 10);
        }
        // Half the texts get an exponent from -35 to 34. With at most 24 digits, values other than
        // 0 stay between 1e-59 and 1e58, so none overflows or underflows and parse_real must
        // succeed on each text.
        if (rng() % 2) s += "e" + std::to_string(static_cast<int>(rng() % 70) - 35);
        double got = 0;
        ASSERT_TRUE(vorna::parse_real(s.data(), s.size(), got)) << s;
        const std::string unsigned_text = s[0] == '+' ? s.substr(1) : s;
        const double want = std::strtod(unsigned_text.c_str(), nullptr);
        // Compares bits rather than values, which also tells -0.0 from 0.0.
        ASSERT_EQ(std::memcmp(&got, &want, sizeof got), 0)
            << s << " gave " << got << " want " << want;
    }
}

TEST(ParseReal, Failures) {
    // Besides malformed texts, a nonzero number that would round to infinity or to zero is
    // refused. "2.4e-324" is less than half the smallest positive double, about 4.94e-324, while
    // "5e-324" in the table above rounds to that double and passes.
    const char* cases[] = {"",    "+",        "-",   ".",      "-.",   "e5",    "1e",
                           "1e+", "1.5x",     "1,5", "0x1A",   "inf",  "infinity", "nan",
                           "-nan", "--5",     "-+5", "++5",    " ",    "1 2",   "1..2",
                           "1.2.3", "1e5.5",  "1e400", "1e-400", "1.7976931348623159e308",
                           "1e99999999999999999999", "1e-99999999999999999999", "2.4e-324"};
    for (const char* t : cases) {
        double got = 0;
        EXPECT_FALSE(vorna::parse_real(t, std::strlen(t), got)) << "[" << t << "]";
    }
}

TEST(ParseInteger, Table) {
    using vorna::IntParse;
    // Signed covers what fits int64, Unsigned the values from 2^63 to 2^64 - 1. At most 20 digits
    // are taken, leading zeros included: 19 zeros and a 1 read as 1, 20 zeros and a 1 fail. White
    // space may follow the number but not come before it.
    const struct {
        const char* text;
        IntParse kind;
        int64_t s;
        uint64_t u;
    } cases[] = {
        {"42", IntParse::Signed, 42, 0},
        {"42 ", IntParse::Signed, 42, 0},
        {"-42\t\r\n", IntParse::Signed, -42, 0},
        {"+7", IntParse::Signed, 7, 0},
        {"-0", IntParse::Signed, 0, 0},
        {"00000000000000000001", IntParse::Signed, 1, 0},  // 20 digits
        {"9223372036854775807", IntParse::Signed, INT64_MAX, 0},
        {"-9223372036854775808", IntParse::Signed, INT64_MIN, 0},
        {"9223372036854775808", IntParse::Unsigned, 0, 9223372036854775808ULL},
        {"18446744073709551615", IntParse::Unsigned, 0, UINT64_MAX},
        {" 42", IntParse::Fail, 0, 0},
        {"", IntParse::Fail, 0, 0},
        {"-", IntParse::Fail, 0, 0},
        {"+ ", IntParse::Fail, 0, 0},
        {"3.0", IntParse::Fail, 0, 0},
        {"1e3", IntParse::Fail, 0, 0},
        {"-9223372036854775809", IntParse::Fail, 0, 0},
        {"18446744073709551616", IntParse::Fail, 0, 0},
        {"99999999999999999999", IntParse::Fail, 0, 0},
        {"000000000000000000001", IntParse::Fail, 0, 0},  // 21 digits
        {"--1", IntParse::Fail, 0, 0},
    };
    for (const auto& c : cases) {
        int64_t s = 0;
        uint64_t u = 0;
        const IntParse got = vorna::parse_integer(c.text, std::strlen(c.text), s, u);
        EXPECT_EQ(got, c.kind) << "[" << c.text << "]";
        // Only the output that belongs to the returned kind is compared. The test of c.kind keeps
        // a wrong kind, already reported above, from being reported again through its value.
        if (got == IntParse::Signed && c.kind == got) {
            EXPECT_EQ(s, c.s) << c.text;
        }
        if (got == IntParse::Unsigned && c.kind == got) {
            EXPECT_EQ(u, c.u) << c.text;
        }
    }
}

TEST(ParseBoolValue, Table) {
    // The result is 1, 0, or -1 for neither. Unlike classify_cell, this takes mixed case such as
    // "TrUe" and the digits 1 and 0 as booleans. Spaces are not trimmed.
    const struct {
        const char* text;
        int value;
    } cases[] = {{"1", 1},  {"TrUe", 1}, {"YES", 1},  {"Y", 1},     {"y", 1},      {"0", 0},
                 {"n", 0},  {"N", 0},    {"FALSE", 0}, {"No", 0},   {"2", -1},     {"t", -1},
                 {"maybe", -1}, {"", -1}, {"yes ", -1}, {"10", -1}, {"nope", -1}};
    for (const auto& c : cases) {
        EXPECT_EQ(vorna::parse_bool_value(c.text, std::strlen(c.text)), c.value) << c.text;
    }
}

// One column's accumulator and sketch, fed cell by cell.
class ProcessCell : public ::testing::Test {
protected:
    // Returns the pair value, or NaN when the cell gave no number.
    double feed(const std::string& text, std::string_view null_token = {}) {
        double v = -999;
        // The sketch is built anew on each call but works on the registers in `regs`, so what
        // earlier cells added stays.
        const vorna::DistinctSketch sketch(regs.data());
        const bool number =
            vorna::process_cell(text.data(), text.size(), acc, sketch, type, null_token, v);
        return number ? v : std::nan("");
    }
    // Registers of a sketch that saw exactly these numbers.
    static std::vector<uint8_t> sketch_of(const std::vector<double>& xs) {
        // Fresh registers filled directly, to compare with what process_cell left in `regs`.
        // Repeats leave no trace: a column that saw 1, 1, 1, 0 matches {1.0, 0.0}.
        std::vector<uint8_t> r(vorna::kSketchRegisters, 0);
        vorna::DistinctSketch s(r.data());
        for (double x : xs) s.add_number(x);
        return r;
    }

    vorna::ColumnAccumulator acc;
    // The size and fill value need parentheses; in braces they would be read as a list of two
    // elements.
    std::vector<uint8_t> regs = std::vector<uint8_t>(vorna::kSketchRegisters, 0);
    // process_cell writes to this when it decides an Unknown column. Tests of a column whose type
    // is already known set it before the first feed.
    CellKind type = CellKind::Unknown;
};

TEST_F(ProcessCell, FirstNonNullCellDecidesUnknownColumn) {
    EXPECT_TRUE(std::isnan(feed("NA")));
    EXPECT_EQ(type, CellKind::Unknown);  // nulls decide nothing
    EXPECT_EQ(feed("true"), 1.0);
    EXPECT_EQ(type, CellKind::Bool);
    EXPECT_EQ(acc.type, type);
    // Read as a boolean because the column is already Bool; as the first value of an Unknown
    // column, "1" would be classified as Int.
    EXPECT_EQ(feed("1"), 1.0);
    EXPECT_EQ(feed("Y"), 1.0);
    EXPECT_EQ(feed("no"), 0.0);
    EXPECT_TRUE(std::isnan(feed("maybe")));
    // The six cells are one null, four valid ones (true, 1, Y, no) and one mismatch, maybe.
    EXPECT_EQ(acc.total_count, 6);
    EXPECT_EQ(acc.null_count, 1);
    EXPECT_EQ(acc.valid_count, 4);
    EXPECT_EQ(acc.type_mismatch_count, 1);
    EXPECT_EQ(regs, sketch_of({1.0, 0.0}));
}

TEST_F(ProcessCell, IntColumnSignedUnsignedAndMismatch) {
    type = CellKind::Int;
    EXPECT_EQ(feed("-9223372036854775808"), -9223372036854775808.0);
    // Above INT64_MAX, so it parses as unsigned and still counts as valid; as a double it rounds
    // to 2^64.
    EXPECT_EQ(feed("18446744073709551615"), 18446744073709551615.0);
    EXPECT_EQ(feed("42 "), 42.0);
    EXPECT_TRUE(std::isnan(feed(" 42")));
    EXPECT_TRUE(std::isnan(feed("3.0")));
    EXPECT_TRUE(std::isnan(feed("18446744073709551616")));
    EXPECT_EQ(acc.valid_count, 3);
    EXPECT_EQ(acc.type_mismatch_count, 3);
    EXPECT_TRUE(acc.is_pure_int64);
    EXPECT_EQ(acc.exact_int_min, INT64_MIN);
    EXPECT_EQ(regs, sketch_of({-9223372036854775808.0, 18446744073709551615.0, 42.0}));
}

TEST_F(ProcessCell, FloatColumn) {
    type = CellKind::Float;
    EXPECT_EQ(feed("12"), 12.0);
    EXPECT_EQ(feed("5e-324"), std::numeric_limits<double>::denorm_min());
    // Overflow and underflow count as mismatches instead of being recorded as infinity or 0, so
    // the maximum stays 12.
    EXPECT_TRUE(std::isnan(feed("1e400")));
    EXPECT_TRUE(std::isnan(feed("1e-400")));
    EXPECT_TRUE(std::isnan(feed("abc")));
    EXPECT_EQ(acc.valid_count, 2);
    EXPECT_EQ(acc.type_mismatch_count, 3);
    EXPECT_EQ(acc.val_max, 12.0);
}

TEST_F(ProcessCell, StrColumnRecordsTextAndNoNumber) {
    type = CellKind::Str;
    // The column's type decides, not the look of the cell: 12 is recorded as text here, so the
    // registers must match add_text and not add_number.
    EXPECT_TRUE(std::isnan(feed("12")));
    EXPECT_TRUE(std::isnan(feed("abc")));
    EXPECT_EQ(acc.valid_count, 2);
    EXPECT_EQ(acc.max_str_len, 3);
    std::vector<uint8_t> expected(vorna::kSketchRegisters, 0);
    vorna::DistinctSketch s(expected.data());
    s.add_text("12", 2);
    s.add_text("abc", 3);
    EXPECT_EQ(regs, expected);
}

TEST_F(ProcessCell, NullTokenIsExactAndBuiltInNullsStay) {
    type = CellKind::Str;
    feed("missing", "missing");
    // Differs from the token only in case, so it is an ordinary value and the one valid cell. The
    // token itself, NULL and the empty text make up the three nulls.
    feed("MISSING", "missing");
    feed("NULL", "missing");
    feed("", "missing");
    EXPECT_EQ(acc.null_count, 3);
    EXPECT_EQ(acc.missing_count, 3);
    EXPECT_EQ(acc.valid_count, 1);
}

}  // namespace

// With dates read, the first date types the column; later cells parse as
// dates (an impossible day is a mismatch) and give their microseconds to
// the moments, and one time of day makes the column a timestamp one.
TEST_F(ProcessCell, DatesTypeAColumnWhenRead) {
    const auto feed_dates = [&](const std::string& text) {
        double v = -999;
        const vorna::DistinctSketch sketch(regs.data());
        return vorna::process_cell(text.data(), text.size(), acc, sketch, type, {}, v, true)
                   ? v
                   : std::nan("");
    };
    // One day after the epoch: 86400 seconds of 1000000 microseconds each.
    EXPECT_EQ(feed_dates("1970-01-02"), 86400e6);
    EXPECT_EQ(type, CellKind::Datetime);
    EXPECT_EQ(acc.datetime_unit, vorna::DatetimeUnit::Date);
    EXPECT_TRUE(std::isnan(feed_dates("2024-02-30")));
    EXPECT_TRUE(std::isnan(feed_dates("12")));
    // One second after the epoch, so 1000000 microseconds. Its time of day turns the unit from
    // Date to Timestamp, and being smaller than the first value it becomes the exact minimum.
    EXPECT_EQ(feed_dates("1970-01-01T00:00:01Z"), 1e6);
    EXPECT_EQ(acc.datetime_unit, vorna::DatetimeUnit::Timestamp);
    EXPECT_EQ(acc.valid_count, 2);
    EXPECT_EQ(acc.type_mismatch_count, 2);
    EXPECT_TRUE(acc.is_pure_int64);
    EXPECT_EQ(acc.exact_int_min, 1000000);
    EXPECT_EQ(acc.exact_int_max, 86400000000LL);
}

TEST(ClassifyCell, DatesOnlyWhenAsked) {
    EXPECT_EQ(vorna::classify_cell("2024-02-29", 10), CellKind::Str);
    EXPECT_EQ(vorna::classify_cell("2024-02-29", 10, true), CellKind::Datetime);
    EXPECT_EQ(vorna::classify_cell("2024-02-30", 10, true), CellKind::Str);
    // Asking for dates does not change how digits alone are read, so a bare year stays an Int;
    // "2024-1" is not a full date and stays text.
    EXPECT_EQ(vorna::classify_cell("2024", 4, true), CellKind::Int);
    EXPECT_EQ(vorna::classify_cell("2024-1", 6, true), CellKind::Str);
}
