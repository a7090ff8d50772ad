#pragma once
#include <string>
#include <string_view>

namespace vorna {

// Appends `s` as a JSON string: the two-letter escapes for \b \t \n \f \r,
// backslash-quote and double backslash, \u00XX for the other control bytes;
// every other byte (127 and 128..255 included) is copied unchanged, so UTF-8
// passes through without a validity check.
void append_json_string(std::string& out, std::string_view s);

}  // namespace vorna
