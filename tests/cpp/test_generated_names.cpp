// Names of a file without a header: one per field of its first record, read
// as the chunk tasks read records.
#include "csv/generated_names.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Each case gives raw bytes and the number of names they must yield, and the names themselves must
// run col_0, col_1 and so on. Blank lines at the start are skipped when a filled line follows, but
// input made only of blank lines still has one field.
TEST(GeneratedNames, OnePerFieldOfTheFirstRecord) {
    struct Case {
        const char* name;
        std::string data;
        size_t names;
        // Zero stands for no escape character. Cases that leave it out therefore treat a backslash
        // as an ordinary byte.
        char escape = 0;
    };
    const Case cases[] = {
        {"plain", "a,b,c\n1,2,3\n", 3},
        {"quoted delimiter first", "\"x,y\",1\n\"p,q\",2\n", 2},
        {"quoted delimiter last", "1,\"x,y\"\n4,5\n", 2},
        {"doubled quote", "\"a\"\",b\",c\n", 2},
        {"escaped quote", "\"a\\\",b\",c\n", 2, '\\'},
        {"line break in quotes", "\"multi\nline,x\",2\n3,4\n", 2},
        {"CRLF", "a,b\r\n1,2\r\n", 2},
        {"CRLF in quotes", "\"x\r\ny\",z\r\n", 2},
        {"UTF-8 mark", "\xEF\xBB\xBF\"x,y\",1\n", 2},
        {"empty first line", "\na,b,c\n", 3},
        {"lone CR first line", "\r\na,b\r\n", 2},
        {"blank lines only", "\n\n", 1},
        {"one blank line", "\n", 1},
        {"trailing delimiter", "a,b,\n", 3},
        {"no line feed", "a,b", 2},
        {"quote never closed", "\"abc,def\n1,2\n", 1},
        {"empty", "", 0},
        {"mark only", "\xEF\xBB\xBF", 0},
    };
    for (const Case& c : cases) {
        vorna::CsvOptions o;
        o.has_header = false;
        o.escape_char = c.escape;
        const auto names = vorna::generated_column_names(c.data.data(), c.data.size(), o);
        ASSERT_EQ(names.size(), c.names) << c.name;
        for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(names[i], "col_" + std::to_string(i));
    }
}

// With ';' and the single quote, the fields are 'a;b',"c then d" then e, which makes three: double
// quotes no longer protect the second semicolon. Read with comma and double quote, the same bytes
// would give two.
TEST(GeneratedNames, FollowTheDialect) {
    vorna::CsvOptions o;
    o.has_header = false;
    o.delimiter = ';';
    o.quote_char = '\'';
    const std::string data = "'a;b',\"c;d\";e\n";
    EXPECT_EQ(vorna::generated_column_names(data.data(), data.size(), o).size(), 3u);
}

}  // namespace
