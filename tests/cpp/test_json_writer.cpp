/*
 * Builds DatasetProfile values by hand and checks the JSON text that to_json returns, first as
 * whole documents and then member by member. The number and string writers beneath it are also
 * called directly, with the C library's %f as the reference for six-decimal reals. That reference
 * follows the process locale, so the one test that changes LC_NUMERIC sets it back to "C" before
 * it checks anything.
 */
#include "report/json_writer.h"

#include <gtest/gtest.h>

#include <cstring>

#include <cfloat>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <string>

#include "core/number_text.h"
#include "core/records.h"

using vorna::ColumnProfile;
using vorna::CorrelationResult;
using vorna::DatasetProfile;

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// The reference text for fixed6_text. snprintf takes its decimal point from LC_NUMERIC, so
// comparisons hold only while that is "C", as it is when a program starts.
std::string c_fixed6(double x) {
    // The longest finite double needs 309 digits before the point, the point, six decimals, a sign
    // and the terminator, 318 bytes in all.
    char buf[400];
    std::snprintf(buf, sizeof buf, "%f", x);
    return buf;
}

// The text between `"key": ` and the end of its line (comma dropped).
std::string member(const std::string& json, const std::string& key) {
    // The quotes around the key keep it from matching inside a longer one, so "name" does not find
    // "file_name". The first match in the document wins, so callers use profiles with a single
    // column.
    const std::string k = "\"" + key + "\": ";
    const size_t at = json.find(k);
    // A marker that no expected value equals, so an absent key fails the comparison and shows up
    // in its message.
    if (at == std::string::npos) return "<missing>";
    const size_t from = at + k.size();
    // Works because the writer puts each of these members on its own line; a correlation's fields
    // share one line and cannot be read this way.
    std::string v = json.substr(from, json.find('\n', from) - from);
    if (!v.empty() && v.back() == ',') v.pop_back();
    return v;
}

// A column whose four statistics are all finite, so any null in the output comes from the type,
// the valid count or a value the caller overwrites afterwards.
ColumnProfile numeric_column(const std::string& type, int64_t valid) {
    ColumnProfile c;
    c.name = "x";
    c.type_str = type;
    c.valid_count = valid;
    c.mean = 1.5;
    c.stddev = 0.25;
    c.val_min = -1;
    c.val_max = 4;
    return c;
}

}  // namespace

// Pins the defaults of a fresh profile as well as the layout: empty arrays still take an opening
// and a closing line.
TEST(JsonReport, EmptyProfileIsEighteenFixedLines) {
    DatasetProfile p;
    const std::string expected =
        "{\n"
        "  \"file_name\": \"\",\n"
        "  \"file_path\": \"\",\n"
        "  \"num_rows\": 0,\n"
        "  \"num_cols\": 0,\n"
        "  \"num_numeric\": 0,\n"
        "  \"num_string\": 0,\n"
        "  \"overall_null_pct\": 0.000000,\n"
        "  \"total_null_cells\": 0,\n"
        "  \"total_cells\": 0,\n"
        "  \"scan_time_ms\": 0.000000,\n"
        "  \"is_sampled\": false,\n"
        "  \"correlation_skipped\": false,\n"
        "  \"columns\": [\n"
        "  ],\n"
        "  \"correlations\": [\n"
        "  ]\n"
        "}\n";
    EXPECT_EQ(p.to_json(2), expected);
    // indent has no effect on the layout.
    EXPECT_EQ(p.to_json(0), expected);
    EXPECT_EQ(p.to_json(8), expected);
}

TEST(JsonReport, FullLayoutWithCommasOnlyBetweenItems) {
    DatasetProfile p;
    p.file_name = "t.csv";
    p.file_path = "/d/t.csv";
    p.num_rows = 3;
    p.num_cols = 2;
    p.num_numeric = 1;
    p.num_string = 1;
    p.overall_null_pct = 12.5;
    p.total_null_cells = 1;
    p.total_cells = 6;
    p.scan_time_ms = 1.25;
    p.is_sampled = true;
    p.correlation_skipped = false;

    ColumnProfile a;
    a.name = "a";
    a.type_str = "int";
    a.total_count = 3;
    a.null_count = 1;
    a.non_null_count = 2;
    a.valid_count = 2;
    a.missing_count = 1;
    a.invalid_count = 0;
    a.parse_error_count = 0;
    a.type_mismatch_count = 0;
    // Written with six decimals as 33.333333.
    a.null_pct = 33.333333333333336;
    a.unique_approx = 2;
    a.unique_exact = 2;
    a.mean = 2.5;
    a.stddev = 0.7071067811865476;
    a.val_min = 2;
    a.val_max = 3;
    a.top_values = {"2", "3"};
    // The first and last of the sixteen bins, so a shifted or shortened array would show.
    a.histogram_bins[0] = 1;
    a.histogram_bins[15] = 1;

    // Fields left unset here must print their defaults, among them -1 for unique_exact.
    ColumnProfile b;
    b.name = "b";
    b.type_str = "str";
    b.total_count = 3;
    b.non_null_count = 3;
    b.valid_count = 3;
    b.unique_approx = 3;
    b.mean = 7;  // not written for a str column
    p.columns = {a, b};
    // "c" and "d" are not among the columns: correlations are written as they stand, without being
    // matched to a column.
    p.correlations = {CorrelationResult{"a", "c", 0.95, "positive", "very_strong"},
                      CorrelationResult{"a", "d", -0.5, "negative", "moderate"}};

    const std::string expected =
        "{\n"
        "  \"file_name\": \"t.csv\",\n"
        "  \"file_path\": \"/d/t.csv\",\n"
        "  \"num_rows\": 3,\n"
        "  \"num_cols\": 2,\n"
        "  \"num_numeric\": 1,\n"
        "  \"num_string\": 1,\n"
        "  \"overall_null_pct\": 12.500000,\n"
        "  \"total_null_cells\": 1,\n"
        "  \"total_cells\": 6,\n"
        "  \"scan_time_ms\": 1.250000,\n"
        "  \"is_sampled\": true,\n"
        "  \"correlation_skipped\": false,\n"
        "  \"columns\": [\n"
        "    {\n"
        "      \"name\": \"a\",\n"
        "      \"type\": \"int\",\n"
        "      \"total_count\": 3,\n"
        "      \"null_count\": 1,\n"
        "      \"non_null_count\": 2,\n"
        "      \"valid_count\": 2,\n"
        "      \"missing_count\": 1,\n"
        "      \"invalid_count\": 0,\n"
        "      \"parse_error_count\": 0,\n"
        "      \"type_mismatch_count\": 0,\n"
        "      \"null_pct\": 33.333333,\n"
        "      \"unique_approx\": 2,\n"
        "      \"unique_exact\": 2,\n"
        "      \"mean\": 2.500000,\n"
        "      \"std\": 0.707107,\n"
        "      \"val_min\": 2.000000,\n"
        "      \"val_max\": 3.000000,\n"
        "      \"top_values\": [\"2\", \"3\"],\n"
        "      \"histogram_bins\": [1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1]\n"
        "    },\n"
        "    {\n"
        "      \"name\": \"b\",\n"
        "      \"type\": \"str\",\n"
        "      \"total_count\": 3,\n"
        "      \"null_count\": 0,\n"
        "      \"non_null_count\": 3,\n"
        "      \"valid_count\": 3,\n"
        "      \"missing_count\": 0,\n"
        "      \"invalid_count\": 0,\n"
        "      \"parse_error_count\": 0,\n"
        "      \"type_mismatch_count\": 0,\n"
        "      \"null_pct\": 0.000000,\n"
        "      \"unique_approx\": 3,\n"
        "      \"unique_exact\": -1,\n"
        "      \"mean\": null,\n"
        "      \"std\": null,\n"
        "      \"val_min\": null,\n"
        "      \"val_max\": null,\n"
        "      \"top_values\": [],\n"
        "      \"histogram_bins\": [0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0]\n"
        "    }\n"
        "  ],\n"
        "  \"correlations\": [\n"
        "    {\"col_a\": \"a\", \"col_b\": \"c\", \"r\": 0.950000, \"direction\": \"positive\", "
        "\"strength\": \"very_strong\"},\n"
        "    {\"col_a\": \"a\", \"col_b\": \"d\", \"r\": -0.500000, \"direction\": \"negative\", "
        "\"strength\": \"moderate\"}\n"
        "  ]\n"
        "}\n";
    EXPECT_EQ(p.to_json(2), expected);
}

TEST(JsonReport, NumberForms) {
    struct Case {
        double x;
        const char* text;
    };
    // A value that rounds to zero keeps its minus sign, as %f does. 2.0000005 rounds up because
    // the nearest double lies slightly above the halfway point.
    const Case cases[] = {
        {12.5, "12.500000"},      {0.0000001, "0.000000"},  {-0.0, "-0.000000"},
        {-0.0000001, "-0.000000"}, {2.0000005, "2.000001"}, {-3, "-3.000000"},
        {1e20, "100000000000000000000.000000"},
    };
    for (const Case& c : cases) EXPECT_EQ(vorna::fixed6_text(c.x), c.text) << c.x;

    std::string ints;
    vorna::append_integer(ints, -3);
    ints += ' ';
    // INT64_MIN has no positive counterpart in int64, so a writer that simply negates the value
    // would overflow here. The calls also show that append_integer adds to the string and does not
    // replace it.
    vorna::append_integer(ints, INT64_MIN);
    ints += ' ';
    vorna::append_integer(ints, 0);
    EXPECT_EQ(ints, "-3 -9223372036854775808 0");

    // Same digits as the C library's %f, including halfway-looking values
    // and the longest one.
    EXPECT_EQ(vorna::fixed6_text(DBL_MAX), c_fixed6(DBL_MAX));
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> mantissa(-1, 1);
    std::uniform_int_distribution<int> exponent(-12, 30);
    for (int i = 0; i < 20000; ++i) {
        // Scales a fraction between -1 and 1 by 2^-12 to 2^30, so the values range from ones that
        // print few nonzero digits up to about a billion.
        const double x = std::ldexp(mantissa(rng), exponent(rng));
        ASSERT_EQ(vorna::fixed6_text(x), c_fixed6(x)) << x;
    }
}

// The exact short path (|x| below 2^43, not below 2^-68) and the general
// conversion beside it give the C library's digits: exact ties (x * 10^6
// ending in .5, rounded half to even), either side of both bounds, random
// bit patterns over every exponent near them, and four-decimal cells.
TEST(JsonReport, FixedSixOnBothSidesOfTheShortPath) {
    std::vector<double> xs;
    for (int k = -2000; k <= 2000; ++k) {
        // For k = 1, x * 10^6 is 7812.5, which goes to the even 7812 and prints 0.007812. For k =
        // 3 it is 23437.5, which goes up to 23438.
        xs.push_back(std::ldexp(k, -7));   // k/128: thousandths ending in 5 at the 7th place
        // Values up to about 0.0019, where the rounding decides much of what is printed: k = 1 is
        // 0.00000095..., written as 0.000001.
        xs.push_back(std::ldexp(k, -20));
        xs.push_back(k / 10000.0 + 1234.0);
    }
    // Besides the two bounds of the short path: 2^53, from where doubles have no fraction,
    // 2^-1022, the smallest normal double, and 4.9e-324, the smallest subnormal.
    for (double edge : {std::ldexp(1.0, 43), std::ldexp(1.0, -68), std::ldexp(1.0, 53),
                        std::ldexp(1.0, -1022), 4.9e-324}) {
        // Takes each edge with its direct neighbours on both sides. Below the smallest subnormal
        // the neighbour is 0, so its negation adds -0.0 to the list.
        for (double x : {edge, std::nextafter(edge, 0.0), std::nextafter(edge, 1e300)}) {
            xs.push_back(x);
            xs.push_back(-x);
        }
    }
    std::mt19937_64 rng(43);
    for (int i = 0; i < 200000; ++i) {
        const uint64_t exponent = 1023 - 80 + rng() % 140;  // 2^-80 .. 2^60
        // The mask keeps the random sign and the 52 fraction bits and clears the exponent field,
        // which is then filled with the chosen one. The exponent stays far from the all-ones
        // pattern, so no infinity or NaN can arise.
        const uint64_t bits = (rng() & 0x800fffffffffffffULL) | (exponent << 52);
        double x;
        // Copying the bytes is the defined way to read an integer's bits as a double.
        std::memcpy(&x, &bits, 8);
        xs.push_back(x);
    }
    for (double x : xs) ASSERT_EQ(vorna::fixed6_text(x), c_fixed6(x)) << x;
}

TEST(JsonReport, RealsIgnoreTheProcessLocale) {
    const char* found = nullptr;
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8"}) {
        // setlocale returns null and changes nothing when a locale is not installed, so the loop
        // tries several spellings and stops at the first that takes effect.
        if (std::setlocale(LC_NUMERIC, name) != nullptr) {
            found = name;
            break;
        }
    }
    // Without a comma locale the test would prove nothing, so it is reported as skipped and not as
    // passed.
    if (found == nullptr) GTEST_SKIP() << "no locale with a decimal comma installed";
    DatasetProfile p;
    p.overall_null_pct = 12.5;
    // The text must be built while the comma locale is active; with locale-dependent formatting it
    // would read 12,500000, which is not a JSON number.
    const std::string json = p.to_json(2);
    // The locale belongs to the whole process, so it is put back before the check. Otherwise later
    // tests would compare against %f texts with a comma.
    std::setlocale(LC_NUMERIC, "C");
    EXPECT_EQ(member(json, "overall_null_pct"), "12.500000");
}

// A real is written only for the types int, float and bool, with at least one valid value, or two
// for std, and only if it is finite. Each member is judged alone: a NaN mean becomes null while
// std and the extremes stay.
TEST(JsonReport, NullableRealsFollowTypeCountAndFiniteness) {
    struct Case {
        const char* type;
        int64_t valid;
        double mean;
        std::string mean_text;
        std::string std_text;
        std::string min_text;
    };
    const Case cases[] = {
        {"int", 2, 1.5, "1.500000", "0.250000", "-1.000000"},
        {"float", 1, 1.5, "1.500000", "null", "-1.000000"},  // std needs two values
        {"bool", 0, 1.5, "null", "null", "null"},
        {"str", 5, 1.5, "null", "null", "null"},
        {"datetime", 5, 1.5, "null", "null", "null"},
        {"Int", 5, 1.5, "null", "null", "null"},  // the test is case-sensitive
        {"float", 5, kNaN, "null", "0.250000", "-1.000000"},
        {"float", 5, -kInf, "null", "0.250000", "-1.000000"},
        {"float", 5, DBL_MAX, c_fixed6(DBL_MAX), "0.250000", "-1.000000"},
    };
    for (const Case& c : cases) {
        DatasetProfile p;
        ColumnProfile col = numeric_column(c.type, c.valid);
        // Only the mean varies between cases; std, minimum and maximum keep the helper's 0.25, -1
        // and 4.
        col.mean = c.mean;
        p.columns.push_back(col);
        const std::string json = p.to_json(2);
        SCOPED_TRACE(std::string(c.type) + " valid=" + std::to_string(c.valid));
        EXPECT_EQ(member(json, "mean"), c.mean_text);
        EXPECT_EQ(member(json, "std"), c.std_text);
        EXPECT_EQ(member(json, "val_min"), c.min_text);
        // The maximum has no column in the table because it must be null in the same cases as the
        // minimum.
        EXPECT_EQ(member(json, "val_max"), c.min_text == "null" ? "null" : "4.000000");
    }
}

// JSON has no form for NaN or infinity, so the rule covers the reals of the profile, the columns
// and the correlations alike.
TEST(JsonReport, NonFiniteRealsAreWrittenAsNull) {
    DatasetProfile p;
    p.overall_null_pct = kNaN;
    p.scan_time_ms = kInf;
    ColumnProfile c;
    c.null_pct = -kInf;
    p.columns.push_back(c);
    p.correlations.push_back(CorrelationResult{"a", "b", kNaN, "negative", "weak"});
    const std::string json = p.to_json(2);
    EXPECT_EQ(member(json, "overall_null_pct"), "null");
    EXPECT_EQ(member(json, "scan_time_ms"), "null");
    EXPECT_EQ(member(json, "null_pct"), "null");
    // r sits in the middle of its line, so it is searched for with the text around it instead of
    // through member().
    EXPECT_NE(json.find("\"r\": null, "), std::string::npos);
    // The names used here contain neither "nan" nor "inf", so a hit could come only from a number
    // written in that form.
    EXPECT_EQ(json.find("nan"), std::string::npos);
    EXPECT_EQ(json.find("inf"), std::string::npos);
}

TEST(JsonReport, StringEscapes) {
    std::string raw = "q\"t\tb";
    raw += '\x01';
    raw += '\x7f';
    raw += "\\/\b\n\f\r";
    raw += '\x0b';
    raw += '\x1f';
    // Added as a single char, since appending a C string would stop at the NUL and leave it out.
    raw += '\0';
    raw += "\xc3\xa9\xff";
    std::string out;
    vorna::append_json_string(out, raw);
    EXPECT_EQ(out, "\"q\\\"t\\tb\\u0001\x7f\\\\/\\b\\n\\f\\r\\u000b\\u001f\\u0000\xc3\xa9\xff\"");

    // Names and values go through the same writer.
    DatasetProfile p;
    ColumnProfile c;
    c.name = "a\"b";
    c.top_values = {"x\ty", "z"};
    p.columns.push_back(c);
    const std::string json = p.to_json(2);
    EXPECT_EQ(member(json, "name"), "\"a\\\"b\"");
    // The tab is escaped inside the element, while the commas and quotes that separate the array's
    // items stay plain.
    EXPECT_EQ(member(json, "top_values"), "[\"x\\ty\", \"z\"]");
}
