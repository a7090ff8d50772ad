/*
 * Pins down how vorna::split_record cuts one record into fields and how vorna::has_open_quote
 * decides whether a line ends inside quotes. A parameterized table runs the splitter with comma
 * and double quote, while separate tests cover a reused buffer and another dialect. The fields
 * come back as string_views, and a field with a doubled or escaped quote is not contiguous in the
 * record, so its text has to live in the caller's buffer. Record and buffer must therefore outlive
 * the views.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "simd/record_split.h"

namespace {

struct SplitCase {
    const char* name;
    std::string record;
    // 0 means no escape character, so a backslash is then an ordinary byte, even just before a
    // closing quote.
    char escape;
    std::vector<std::string> fields;
};

// Q is the quote, E the backslash escape.
const SplitCase kSplitCases[] = {
    {"empty_record_is_one_empty_field", "", 0, {""}},
    {"plain", "a,b,c", 0, {"a", "b", "c"}},
    {"empty_fields", ",,", 0, {"", "", ""}},
    {"quoted_delimiter", "a,\"b,c\",d", 0, {"a", "b,c", "d"}},
    {"doubled_quote", "\"x\"\"y\"", 0, {"x\"y"}},
    {"empty_quoted", "\"\"", 0, {""}},
    {"quote_inside_unquoted_field_drops_prefix", "ab\"cd\"", 0, {"cd"}},
    {"text_after_closing_quote_kept", "\"ab\"cd", 0, {"ab\"cd"}},
    {"escaped_quote", "\"a\\\"b\"", '\\', {"a\"b"}},
    {"escaped_delimiter", "\"a\\,b\"", '\\', {"a,b"}},
    {"escape_outside_quotes_is_plain", "a\\,b", '\\', {"a\\", "b"}},
    {"backslash_plain_without_escape_char", "\"a\\\",b", 0, {"a\\", "b"}},
    {"second_quote_reopens_field", "\"a\"x\"b\"", 0, {"b"}},
    {"final_escape_keeps_quote_open", "\"ab\\", '\\', {"ab\\"}},
    {"line_feed_in_quotes", "\"line1\nline2\"", 0, {"line1\nline2"}},
    {"cr_is_a_field_byte", "a\r,b", 0, {"a\r", "b"}},
    {"unclosed_quote_runs_to_end", "\"a,b", 0, {"a,b"}},
    {"two_unescaped_fields", "\"a\"\"b\",\"c\"\"d\",e", 0, {"a\"b", "c\"d", "e"}},
    {"long_fields_cross_blocks",
     std::string(70, 'x') + ",\"" + std::string(40, 'y') + "\"\"" + std::string(30, 'z') + "\"," +
         std::string(65, 'w'),
     0,
     {std::string(70, 'x'), std::string(40, 'y') + "\"" + std::string(30, 'z'),
      std::string(65, 'w')}},
};

class SplitRecord : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitRecord, Fields) {
    const SplitCase& c = GetParam();
    std::vector<std::string_view> fields;
    std::string buffer;
    vorna::split_record(c.record.data(), c.record.size(), ',', '"', c.escape, fields, buffer);
    // Copies the views into strings, since a vector of string_view has no == with the expected
    // vector of string.
    std::vector<std::string> got(fields.begin(), fields.end());
    EXPECT_EQ(got, c.fields);
}

// The case name becomes part of the test name, so it must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, SplitRecord, ::testing::ValuesIn(kSplitCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SplitRecordBuffer, ReusedBufferStartsEmptyAndKeepsViewsValid) {
    std::vector<std::string_view> fields;
    std::string buffer;
    // Of the three final quotes, the first two form one literal quote and the third closes the
    // field: 5004 bytes in, 5001 out.
    const std::string first = "\"" + std::string(5000, 'a') + "\"\"\"";
    vorna::split_record(first.data(), first.size(), ',', '"', 0, fields, buffer);
    ASSERT_EQ(fields.size(), 1u);
    EXPECT_EQ(fields[0], std::string(5000, 'a') + "\"");

    // Both fields need unescaping, so writing r"s must not move or overwrite p"q, nor may any of
    // the 5000 a's remain.
    const std::string second = "\"p\"\"q\",\"r\"\"s\"";
    vorna::split_record(second.data(), second.size(), ',', '"', 0, fields, buffer);
    ASSERT_EQ(fields.size(), 2u);
    EXPECT_EQ(fields[0], "p\"q");
    EXPECT_EQ(fields[1], "r\"s");
}

TEST(SplitRecordDialect, OtherDelimiterAndQuote) {
    std::vector<std::string_view> fields;
    std::string buffer;
    // With ' as the quote, the double quotes around e are plain bytes and stay in the field.
    const std::string rec = "a;'b;c''d';\"e\"";
    vorna::split_record(rec.data(), rec.size(), ';', '\'', 0, fields, buffer);
    std::vector<std::string> got(fields.begin(), fields.end());
    // The outer parentheses keep the macro from splitting its arguments at the commas inside the
    // braces.
    EXPECT_EQ(got, (std::vector<std::string>{"a", "b;c'd", "\"e\""}));
}

struct OpenQuoteCase {
    std::string line;
    char escape;
    bool open;
};

TEST(HasOpenQuote, Table) {
    const OpenQuoteCase cases[] = {
        {"", 0, false},
        {"a,b", 0, false},
        {"\"a", 0, true},
        {"\"a\"", 0, false},
        {"\"a\"\"", 0, true},       // doubled quote stays inside
        {"\"a\"\"b\"", 0, false},
        {"a\"b", 0, true},          // a quote inside an unquoted field opens
        {"\"\"\"", 0, true},
        {"\"a\\\"", '\\', true},    // escaped quote does not close
        {"\\\"a", '\\', true},      // outside quotes the escape is a plain byte
        {"\\\"x\"", '\\', false},   // ... so this quote opens and the last closes
        {"\"a\\", '\\', true},      // final escape: no pair
        {"\"a\\\\\"", '\\', false},
        {"x\"" + std::string(100, 'y'), 0, true},
    };
    for (const auto& c : cases) {
        // The escape is printed as a number because 0 would otherwise put a NUL byte in the
        // message.
        EXPECT_EQ(vorna::has_open_quote(c.line.data(), c.line.size(), '"', c.escape), c.open)
            << "line [" << c.line << "] escape " << static_cast<int>(c.escape);
    }
}

}  // namespace
