// Column names of a file without a header, from its first record.
#include "csv/generated_names.h"

#include <cstring>
#include <string_view>

#include "csv/record_end.h"
#include "simd/record_split.h"

namespace vorna {

std::vector<std::string> generated_column_names(const char* data, uint64_t len,
                                                const CsvOptions& options) {
    std::vector<std::string> names;
    if (data == nullptr) return names;
    const char quote = options.quote_char;
    const char escape = options.escape_char;
    uint64_t pos = len >= 3 && std::memcmp(data, "\xEF\xBB\xBF", 3) == 0 ? 3 : 0;
    size_t fields_in_record = 0;
    while (pos < len) {
        const uint64_t start = pos;
        const uint64_t feed = next_line_feed(data, len, start);
        uint64_t end = feed;
        pos = feed < len ? feed + 1 : len;
        if (feed < len && has_open_quote(data + start, feed - start, quote, escape)) {
            // Past the record limit the tasks refuse the record anyway.
            const uint64_t limit =
                len - start > kMaxRecordBytes + 2 ? start + kMaxRecordBytes + 2 : len;
            end = multi_line_record_end(data, limit, feed, quote, escape);
            pos = end < len ? end + 1 : len;
        }
        uint64_t size = end - start;
        if (size > 0 && data[end - 1] == '\r') --size;
        // The tasks skip a blank line but for the last one, a row of one
        // empty field.
        if (size == 0 && pos < len) continue;
        if (size > kMaxRecordBytes) {
            fields_in_record = 1;  // the tasks report the record; no need to split it
            break;
        }
        std::vector<std::string_view> fields;
        std::string buffer;
        split_record(data + start, size, options.delimiter, quote, escape, fields, buffer);
        fields_in_record = fields.size();
        break;
    }
    names.reserve(fields_in_record);
    for (size_t i = 0; i < fields_in_record; ++i) names.push_back("col_" + std::to_string(i));
    return names;
}

}  // namespace vorna
