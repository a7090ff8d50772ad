#pragma once
#include <string>

namespace vorna {

// CSV dialect and reading options, copied into every stage that reads bytes.
struct CsvOptions {
    char delimiter = ',';
    char quote_char = '"';
    char escape_char = 0;  // 0: no escape character
    bool has_header = true;
    std::string null_token;  // extra null text; empty means none
    std::string encoding = "auto";
    // ISO-8601 date and date-time cells type a column "datetime" (off: they
    // are text, as they always were).
    bool detect_dates = false;
};

}  // namespace vorna
