#pragma once
#include <cstdint>
#include <vector>


namespace vorna {

struct ChunkPlan {
    int32_t count = 1;
    std::vector<uint64_t> starts;
    std::vector<uint64_t> ends;
    bool quoted_newline = false;
};

// Cuts [0, len) into at most `threads` ranges, each starting right after a
// line feed outside quotes; one range when a quoted field spans a line break.
ChunkPlan plan_chunks(const char* data, uint64_t len, int32_t threads, char quote, char escape);

// The plan plan_chunks gives when no line feed of the file lies inside
// quotes, from a bare line-feed search near each cut instead of a pass over
// the whole file. Whether a quoted line break exists is left to the caller.
ChunkPlan plan_chunks_at_line_feeds(const char* data, uint64_t len, int32_t threads);

}  // namespace vorna
