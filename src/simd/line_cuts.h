#pragma once
#include <cstdint>

#include "simd/kernel_table.h"

// The sequential pass of the chunk plan: walks the whole file once, tracking
// quotes, and records where chunks may start. Variants differ only in how
// they skip bytes that cannot change the state; the scalar one is the
// byte-by-byte reference the others are tested against.

namespace vorna {

inline constexpr int32_t kQuotedLineBreak = -1;

// Writes cuts[0] = 0 and then the offset after each chosen line feed, at
// most `threads` entries in all (cuts must hold that many). A cut is taken
// at the first line feed outside quotes at or after the previous cut plus
// `step`. Returns the number of entries, or kQuotedLineBreak as soon as a
// line feed lies inside quotes (or right after an escape byte inside them).
// (FindLineCutsFn, in kernel_table.h.)

int32_t find_line_cuts_scalar(const char* data, uint64_t len, uint64_t step, int32_t threads,
                              char quote, char escape, uint64_t* cuts) noexcept;
// The processor must run their variant (see kernel_table.h).
int32_t find_line_cuts_avx2(const char* data, uint64_t len, uint64_t step, int32_t threads,
                            char quote, char escape, uint64_t* cuts) noexcept;
int32_t find_line_cuts_avx512(const char* data, uint64_t len, uint64_t step, int32_t threads,
                              char quote, char escape, uint64_t* cuts) noexcept;

// State of the pass between bytes; shared so every variant applies the very
// same rule at the bytes it stops on.
struct LineCutState {
    uint64_t i = 0;        // next byte to look at
    uint64_t target = 0;   // no cut before this offset
    int32_t count = 1;     // entries written to cuts
    bool in_quote = false;
};

// Applies the rule for the byte at s.i and advances s.i. Returns false when
// a line feed lies inside quotes. Bytes other than the quote, the escape
// (inside quotes) and the line feed only advance by one, which is what lets
// the vector variants jump over them.
inline bool apply_line_cut_rule(const char* data, uint64_t len, uint64_t step, int32_t threads,
                                char quote, char escape, uint64_t* cuts,
                                LineCutState& s) noexcept {
    const char c = data[s.i];
    if (escape != 0 && s.in_quote && c == escape) {
        if (s.i + 1 < len && data[s.i + 1] == '\n') return false;
        s.i += 2;
        return true;
    }
    if (c == quote) {
        if (s.in_quote && s.i + 1 < len && data[s.i + 1] == quote) {
            s.i += 2;
        } else {
            s.in_quote = !s.in_quote;
            s.i += 1;
        }
        return true;
    }
    if (c == '\n') {
        if (s.in_quote) return false;
        if (s.i >= s.target && s.count < threads) {
            cuts[s.count++] = s.i + 1;
            s.target = s.i + 1 + step;
        }
    }
    s.i += 1;
    return true;
}

}  // namespace vorna
