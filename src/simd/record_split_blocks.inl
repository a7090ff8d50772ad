// split_record over 64-byte blocks, written once and compiled per
// instruction set. The including file defines VORNA_SIMD_TARGET and names a
// Lanes struct (lanes_avx512.h, lanes_avx2.h) in its own namespace, then
// includes this file inside that namespace. Lanes provides:
//   Needles needles(delimiter, quote, escape)
//   void block_masks(data, base, len, needles, delims, quotes, escapes)
//       bit j set when byte data[base + j] (base + j < len) is that byte; no
//       bit at or past len, no read outside [data, data + len); escapes stay
//       0 when the escape byte is 0.
// The state machine is the scalar splitter's, byte for byte: only the way
// to the next byte that matters differs.

VORNA_SIMD_TARGET inline void split_record_in_blocks(const char* data, size_t len, char delimiter,
                                                     char quote, char escape,
                                                     std::vector<std::string_view>& fields,
                                                     std::string& buffer) {
    fields.clear();
    buffer.clear();
    if (buffer.capacity() < len) buffer.reserve(len > 4096 ? len : 4096);
    size_t used = 0;

    bool in_quote = false;
    bool quoted = false;
    bool needs_unescape = false;
    size_t start = 0;

    auto end_field = [&](size_t e) __attribute__((always_inline)) {
        size_t n = e - start;
        if (n != 0 && quoted && data[e - 1] == quote) --n;
        if (__builtin_expect(needs_unescape, 0)) {
            fields.push_back(
                copy_unescaped(data, len, start, start + n, quote, escape, buffer, used));
        } else {
            fields.emplace_back(data + start, n);
        }
    };

    const Lanes::Needles needles = Lanes::needles(delimiter, quote, escape);
    uint64_t base = 0;
    uint64_t delims = 0, quotes = 0, escapes = 0;
    if (len != 0) Lanes::block_masks(data, 0, len, needles, delims, quotes, escapes);
    size_t p = 0;
    while (p < len) {
        while (p - base >= 64) {
            base += 64;
            Lanes::block_masks(data, base, len, needles, delims, quotes, escapes);
        }
        const uint64_t live = (in_quote ? (quotes | escapes) : (delims | quotes)) &
                              (~uint64_t{0} << (p - base));
        if (live == 0) {
            p = base + 64;
            continue;
        }
        p = base + static_cast<uint64_t>(__builtin_ctzll(live));
        const char c = data[p];
        if (in_quote) {
            if (escape != 0 && c == escape) {
                if (p + 1 < len) {
                    needs_unescape = true;
                    ++p;
                } else if (escape == quote) {
                    in_quote = false;  // a final escape that is also the quote closes
                }
            } else if (c == quote) {
                if (p + 1 < len && data[p + 1] == quote) {
                    needs_unescape = true;
                    ++p;
                } else {
                    in_quote = false;
                }
            }
        } else if (c == quote) {
            start = p + 1;
            quoted = true;
            in_quote = true;
        } else if (c == delimiter) {
            end_field(p);
            start = p + 1;
            needs_unescape = false;
            quoted = false;
        }
        ++p;
    }
    end_field(len);
}
