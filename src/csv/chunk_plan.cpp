// Chunk plan: one sequential pass over the whole file on the calling thread.
#include "csv/chunk_plan.h"

#include <cstring>

#include "csv/line_cuts.h"
#include "csv/special_byte.h"

namespace vorna {

int32_t find_line_cuts_scalar(const char* data, uint64_t len, uint64_t step, int32_t threads,
                              char quote, char escape, uint64_t* cuts) noexcept {
    LineCutState s;
    s.target = step;
    cuts[0] = 0;
    while (s.i < len) {
        if (!apply_line_cut_rule(data, len, step, threads, quote, escape, cuts, s)) {
            return kQuotedLineBreak;
        }
    }
    return s.count;
}

FindLineCutsFn selected_find_line_cuts() noexcept {
    static const FindLineCutsFn fn =
        pick_scan_variant<FindLineCutsFn>(&find_line_cuts_avx512, &find_line_cuts_avx2,
                                          &find_line_cuts_scalar);
    return fn;
}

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
        selected_find_line_cuts()(data, len, step, threads, quote, escape, cuts.data());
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
