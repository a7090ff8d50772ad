#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vorna {

inline constexpr size_t kMaxRecordBytes = 67108864;  // 64 MiB

// One step of the quote rule that every reader of record boundaries shares
// (the chunk plan, the type sample, the record loops) and that the splitter
// applies to fields: inside quotes an escape pair (escape != 0, another byte
// after it) or a doubled quote is stepped over; a single quote byte flips
// the state; anything else moves on by one. Outside quotes the escape byte
// is a plain byte, as it is for the splitter: were it honoured there, a line
// such as \"x" would end inside quotes for one reader and not for another,
// and records would depend on where the file is cut.
inline void quote_step(const char* d, size_t n, size_t& i, bool& inside, char quote,
                       char escape) noexcept {
    const char c = d[i];
    if (escape != 0 && inside && c == escape && i + 1 < n) {
        i += 2;
    } else if (c == quote) {
        if (inside && i + 1 < n && d[i + 1] == quote) {
            i += 2;
        } else {
            inside = !inside;
            i += 1;
        }
    } else {
        i += 1;
    }
}

// True when a line of `len` bytes ends inside an open quote (quote_step over
// every byte).
bool has_open_quote(const char* data, size_t len, char quote, char escape) noexcept;

// Replaces `fields` with views of the record's fields. Views point into the
// record, or into `buffer` for fields that needed unescaping; they stay valid
// until the next call with the same buffer.
void split_record(const char* data, size_t len, char delimiter, char quote, char escape,
                  std::vector<std::string_view>& fields, std::string& buffer);

}  // namespace vorna
