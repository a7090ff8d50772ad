#pragma once
// Where a record ends. The record loops and the type sample read records
// with these, and the chunk plan cuts only at line feeds outside quotes under
// the same quote rule (quote_step), so every reader sees the same records
// whatever the number of chunks.
#include <cstdint>
#include <cstring>

#include "simd/record_split.h"

namespace vorna {

// Offset of the next line feed at or after `from`, or len. A bare search:
// quotes are not looked at.
inline uint64_t next_line_feed(const char* data, uint64_t len, uint64_t from) noexcept {
    if (from >= len) return len;
    const void* p = std::memchr(data + from, '\n', len - from);
    return p != nullptr ? static_cast<uint64_t>(static_cast<const char*>(p) - data) : len;
}

inline uint64_t past_next_line_feed(const char* data, uint64_t len, uint64_t from) noexcept {
    const uint64_t feed = next_line_feed(data, len, from);
    return feed < len ? feed + 1 : len;
}

// End of a record whose first line ended inside quotes: scans on from the
// line feed at `feed` in the in-quote state until a line feed outside
// quotes, or `limit` (at most len) when none comes first. The line feed at
// `feed` is inside quotes, so taking it as a plain byte inside them is the
// state quote_step would reach over the whole record.
inline uint64_t multi_line_record_end(const char* data, uint64_t limit, uint64_t feed, char quote,
                                      char escape) noexcept {
    bool inside = true;
    uint64_t i = feed + 1;
    while (i < limit) {
        // Outside quotes only the quote byte and the line feed mean anything.
        if (!inside && data[i] == '\n' && quote != '\n') return i;
        quote_step(data, limit, i, inside, quote, escape);
    }
    return limit;
}

}  // namespace vorna
