// Quote tracking and field splitting of one record.
#include "simd/record_split.h"

#include <algorithm>
#include <cstring>

#include "simd/kernel_table.h"
#include "simd/record_split_variants.h"
#include "simd/special_byte.h"

namespace vorna {

bool has_open_quote(const char* data, size_t len, char quote, char escape) noexcept {
    const char* end = data + len;
    const char* q = len != 0 ? static_cast<const char*>(std::memchr(data, quote, len)) : nullptr;
    if (q == nullptr) return false;  // only a quote byte can open one
    if (escape == 0) {
        // Without escapes every quote byte flips the state: a doubled quote
        // inside quotes is stepped over as a pair, which leaves the state as
        // two flips would. So the answer is the parity of the quote count.
        bool inside = false;
        while (q != nullptr) {
            inside = !inside;
            ++q;
            q = static_cast<const char*>(std::memchr(q, quote, static_cast<size_t>(end - q)));
        }
        return inside;
    }
    bool inside = false;
    size_t i = 0;
    while (i < len) quote_step(data, len, i, inside, quote, escape);
    return inside;
}

namespace {

// Copies [s, e) to `out`, reducing escape pairs to their second byte and
// doubled quotes to one quote; returns the bytes written.
size_t unescape(const char* data, size_t s, size_t e, char quote, char escape, char* out) noexcept {
    size_t w = 0;
    size_t k = s;
    while (k < e) {
        const char c = data[k];
        if (k + 1 < e && ((escape != 0 && c == escape) || (c == quote && data[k + 1] == quote))) {
            out[w++] = data[k + 1];
            k += 2;
        } else {
            out[w++] = c;
            k += 1;
        }
    }
    return w;
}

}  // namespace

__attribute__((noinline)) std::string_view copy_unescaped(const char* data, size_t len, size_t s,
                                                           size_t e, char quote, char escape,
                                                           std::string& buffer, size_t& used) {
    if (buffer.size() < len) buffer.resize(len);
    char* out = buffer.data() + used;
    const size_t w = unescape(data, s, e, quote, escape, out);
    used += w;
    return {out, w};
}

void split_record(const char* data, size_t len, char delimiter, char quote, char escape,
                  std::vector<std::string_view>& fields, std::string& buffer) {
    kernel_table().split_record(data, len, delimiter, quote, escape, fields, buffer);
}

// The reference walk: from special byte to special byte with the scalar
// find_special_byte.
void split_record_scalar(const char* data, size_t len, char delimiter, char quote, char escape,
                         std::vector<std::string_view>& fields, std::string& buffer) {
    constexpr FindSpecialByteFn find = &find_special_byte_scalar;

    fields.clear();
    buffer.clear();
    if (buffer.capacity() < len) buffer.reserve(std::max(len, size_t{4096}));
    size_t used = 0;  // bytes of `buffer` holding unescaped fields

    bool in_quote = false;
    bool quoted = false;          // the current field has opened a quote
    bool needs_unescape = false;  // ... and holds doubled quotes or escape pairs
    size_t start = 0;

    // Ends the field [start, e); a closing quote in the last byte is dropped.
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

    size_t p = 0;
    while (p < len) {
        if (in_quote) {
            // Only the quote and escape bytes matter inside quotes; the scan
            // also stops at line ends, which are plain bytes here.
            p = find(data, len, p, escape != 0 ? escape : quote, quote);
            if (p >= len) break;
            const char c = data[p];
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
            ++p;
            continue;
        }
        p = find(data, len, p, delimiter, quote);
        if (p >= len) break;
        const char c = data[p];
        if (c == quote) {
            // A quote anywhere in an unquoted field opens quoting; what the
            // field held before it is dropped.
            start = p + 1;
            quoted = true;
            in_quote = true;
        } else if (c == delimiter) {
            end_field(p);
            start = p + 1;
            needs_unescape = false;
            quoted = false;
        }
        // Line feeds and carriage returns are field bytes.
        ++p;
    }
    end_field(len);
}

}  // namespace vorna
