// Chunk plan: one sequential pass over the whole file on the calling thread.
#include "csv/chunk_plan.h"

#include <cstring>

#include "simd/kernel_table.h"
#include "simd/line_cuts.h"

namespace vorna {

ChunkPlan plan_chunks(const char* data, uint64_t len, int32_t threads, char quote, char escape) {
    ChunkPlan plan;
    if (threads <= 1 || len == 0) {
        plan.starts = {0};
        plan.ends = {len};
        return plan;
    }
    const uint64_t t = static_cast<uint64_t>(threads);
    const uint64_t step = len >= t ? len / t : 1;
    // The pass runs to the end even after the last cut: a quoted line break
    // anywhere in the file forces a single chunk.
    std::vector<uint64_t> cuts(t);
    const int32_t count =
        kernel_table().find_line_cuts(data, len, step, threads, quote, escape, cuts.data());
    if (count == kQuotedLineBreak) {
        plan.starts = {0};
        plan.ends = {len};
        plan.quoted_newline = true;
        return plan;
    }
    plan.count = count;
    plan.starts.assign(cuts.begin(), cuts.begin() + count);
    plan.ends.assign(cuts.begin() + 1, cuts.begin() + count);
    plan.ends.push_back(len);
    return plan;
}

ChunkPlan plan_chunks_at_line_feeds(const char* data, uint64_t len, int32_t threads) {
    ChunkPlan plan;
    plan.starts = {0};
    if (threads <= 1 || len == 0) {
        plan.ends = {len};
        return plan;
    }
    const uint64_t t = static_cast<uint64_t>(threads);
    const uint64_t step = len >= t ? len / t : 1;
    // Every line feed is outside quotes here, so a cut is simply the first
    // line feed at or after its target.
    uint64_t target = step;
    while (plan.starts.size() < t && target < len) {
        const void* feed = std::memchr(data + target, '\n', len - target);
        if (feed == nullptr) break;
        const uint64_t cut = static_cast<uint64_t>(static_cast<const char*>(feed) - data) + 1;
        plan.ends.push_back(cut);
        plan.starts.push_back(cut);
        target = cut + step;
    }
    plan.ends.push_back(len);
    plan.count = static_cast<int32_t>(plan.starts.size());
    return plan;
}

}  // namespace vorna
