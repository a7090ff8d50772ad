// The byte-by-byte line-cut pass: the reference the vector ones are tested
// against.
#include "simd/line_cuts.h"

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

}  // namespace vorna
