// The chunk plan's line-cut pass over 64-byte blocks, written once and
// compiled per instruction set. The including file defines
// VORNA_SIMD_TARGET and names a Lanes struct (lanes_avx512.h,
// lanes_avx2.h) in its own namespace, then includes this file inside that
// namespace, with line_cuts.h and prefix_xor.h included. Lanes provides:
//   PlanNeedles plan_needles(quote, escape)
//   void plan_masks(p, needles, quotes, escapes, feeds)   64 bytes at p
// Nothing here uses library templates, so no inline library code is ever
// emitted with vector instructions in it.

// Bits of a 64-byte block at `base` for offsets >= target.
VORNA_SIMD_TARGET inline uint64_t bits_from(uint64_t target, uint64_t base) noexcept {
    if (target <= base) return ~uint64_t{0};
    if (target - base >= 64) return 0;
    return ~uint64_t{0} << (target - base);
}

// Without an escape byte every quote flips the state (a doubled quote is
// stepped over as a pair, which ends in the same state as two flips), so a
// byte is inside quotes exactly when an odd number of quotes precede it.
// Each block then costs a few operations, however many quotes it holds.
VORNA_SIMD_TARGET inline int32_t find_line_cuts_by_parity(const char* data, uint64_t len,
                                                          uint64_t step, int32_t threads,
                                                          char quote, uint64_t* cuts) noexcept {
    LineCutState s;
    s.target = step;
    cuts[0] = 0;
    const Lanes::PlanNeedles needles = Lanes::plan_needles(quote, 0);
    uint64_t carry = 0;  // all ones while inside quotes at the block start
    uint64_t base = 0;
    for (; base + 64 <= len; base += 64) {
        uint64_t quotes, escapes, feeds;
        Lanes::plan_masks(data + base, needles, quotes, escapes, feeds);
        const uint64_t inside = prefix_xor(quotes) ^ carry;
        if ((feeds & inside) != 0) return kQuotedLineBreak;
        if (s.count < threads) {
            uint64_t due = feeds & ~inside & bits_from(s.target, base);
            while (due != 0) {
                const uint64_t at = base + static_cast<uint64_t>(__builtin_ctzll(due));
                cuts[s.count++] = at + 1;
                s.target = at + 1 + step;
                if (s.count == threads) break;
                due &= bits_from(s.target, base);
            }
        }
        carry = static_cast<uint64_t>(static_cast<int64_t>(inside) >> 63);
    }
    s.i = base;
    s.in_quote = carry != 0;
    while (s.i < len) {
        if (!apply_line_cut_rule(data, len, step, threads, quote, 0, cuts, s)) {
            return kQuotedLineBreak;
        }
    }
    return s.count;
}

// The line-cut pass. With an escape byte (or a line feed as the quote) it
// stops only on bytes where the rule can do more than step over one byte
// (quotes always; escapes and line feeds inside quotes; line feeds outside
// quotes once a cut is due), so its cuts are those of the byte-by-byte pass.
VORNA_SIMD_TARGET inline int32_t find_line_cuts_in_blocks(const char* data, uint64_t len,
                                                          uint64_t step, int32_t threads,
                                                          char quote, char escape,
                                                          uint64_t* cuts) noexcept {
    if (escape == 0 && quote != '\n') {
        return find_line_cuts_by_parity(data, len, step, threads, quote, cuts);
    }
    LineCutState s;
    s.target = step;
    cuts[0] = 0;
    const Lanes::PlanNeedles needles = Lanes::plan_needles(quote, escape);
    // Blocks sit at multiples of 64 from the start of the data; the mapping
    // is page aligned, so the loads are aligned too.
    while ((s.i | 63) < len) {
        const uint64_t base = s.i & ~uint64_t{63};
        uint64_t quotes, escapes, feeds;
        Lanes::plan_masks(data + base, needles, quotes, escapes, feeds);
        for (;;) {
            const uint64_t offset = s.i - base;
            if (offset >= 64) break;
            uint64_t live = quotes;
            if (s.in_quote) {
                live |= escapes | feeds;
            } else if (s.count < threads) {
                live |= feeds & bits_from(s.target, base);
            }
            live &= ~uint64_t{0} << offset;
            if (live == 0) {
                s.i = base + 64;
                break;
            }
            s.i = base + static_cast<uint64_t>(__builtin_ctzll(live));
            if (!apply_line_cut_rule(data, len, step, threads, quote, escape, cuts, s)) {
                return kQuotedLineBreak;
            }
        }
    }
    while (s.i < len) {
        if (!apply_line_cut_rule(data, len, step, threads, quote, escape, cuts, s)) {
            return kQuotedLineBreak;
        }
    }
    return s.count;
}
