// find_special_byte over blocks, written once and compiled per instruction
// set. The including file defines VORNA_SIMD_TARGET and names a Lanes
// struct (lanes_avx512.h, lanes_avx2.h) in its own namespace, then includes
// this file inside that namespace. Lanes provides:
//   kSpecialWidth, kSpecialPrefetch     bytes per step, prefetch distance
//   SpecialNeedles special_needles(delim, quote)
//   uint64_t special_mask(p, needles)   kSpecialWidth bytes at p
// Nothing here uses library templates, so no inline library code is ever
// emitted with vector instructions in it.

// First special byte at or after pos (found = true, or len when there is
// none), in steps of kSpecialWidth bytes. The last partial step reloads the
// final kSpecialWidth bytes of the input and ignores those before pos, so
// nothing past len is read. Inputs shorter than kSpecialWidth give found =
// false: the caller continues with a narrower variant.
VORNA_SIMD_TARGET inline uint64_t find_special_in_blocks(const char* data, uint64_t len,
                                                         uint64_t pos, char delim, char quote,
                                                         bool& found) noexcept {
    found = true;
    if (pos >= len) return len;
    const Lanes::SpecialNeedles needles = Lanes::special_needles(delim, quote);
    while (len - pos >= Lanes::kSpecialWidth) {
        if (pos + Lanes::kSpecialPrefetch < len) {
            __builtin_prefetch(data + pos + Lanes::kSpecialPrefetch);
        }
        const uint64_t mask = Lanes::special_mask(data + pos, needles);
        if (mask != 0) return pos + static_cast<uint64_t>(__builtin_ctzll(mask));
        pos += Lanes::kSpecialWidth;
    }
    if (pos == len) return len;
    if (len < Lanes::kSpecialWidth) {
        found = false;
        return pos;
    }
    const uint64_t rest = len - pos;  // 1 .. kSpecialWidth - 1
    const uint64_t last = Lanes::special_mask(data + len - Lanes::kSpecialWidth, needles);
    const uint64_t mask = last >> (Lanes::kSpecialWidth - rest);
    return mask != 0 ? pos + static_cast<uint64_t>(__builtin_ctzll(mask)) : len;
}
