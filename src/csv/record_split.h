#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vorna {

inline constexpr size_t kMaxRecordBytes = 67108864;  // 64 MiB

// True when a line of `len` bytes ends inside an open quote. Escape pairs
// (escape != 0) are honoured inside and outside quotes.
bool has_open_quote(const char* data, size_t len, char quote, char escape) noexcept;

// Replaces `fields` with views of the record's fields. Views point into the
// record, or into `buffer` for fields that needed unescaping; they stay valid
// until the next call with the same buffer.
void split_record(const char* data, size_t len, char delimiter, char quote, char escape,
                  std::vector<std::string_view>& fields, std::string& buffer);

}  // namespace vorna
