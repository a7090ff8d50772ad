/*
 * Turns 16-byte text views, scaled decimals and dictionary indices into the same accumulator and
 * sketch records that decode_column makes. A format string is classified first, then the
 * first_bad_ checks run over a batch, and the decode loops follow. The loops have no bounds checks
 * of their own, so running them on unchecked views or indices can read outside the buffers.
 * Nothing is kept between calls: the loops write only to the accumulator and sketch passed in.
 */
#include "arrow/arrow_decode_extended.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "core/value_record.h"

namespace vorna::arrow {

namespace {

constexpr int64_t kViewBytes = 16;
constexpr int32_t kInlineView = 12;  // texts up to this long sit in the view itself

// memcpy keeps the read defined even when the buffer is not aligned for T; dereferencing a cast
// pointer would not be.
template <typename T>
inline T load_at(const void* base, int64_t byte_offset) noexcept {
    T v;
    std::memcpy(&v, static_cast<const char*>(base) + byte_offset, sizeof(T));
    return v;
}

// Borrows the batch's bytes without copying them, so it is good only while the buffers live.
struct TextRef {
    const char* data;
    int32_t length;
    int32_t buffer;  // data buffer of a long text
    int32_t offset;
};

// A view is a 4-byte length and then 12 bytes holding either the text itself or, for a longer one,
// a 4-byte prefix (not read here), the data buffer's index at byte 8 and the offset at byte 12.
// View 3 starts at byte 48, so its inline text starts at 52.
inline TextRef view_at(const ColumnView& view, int64_t p) noexcept {
    const int64_t at = p * kViewBytes;
    TextRef t;
    t.length = load_at<int32_t>(view.values, at);
    t.data = static_cast<const char*>(view.values) + at + 4;
    t.buffer = -1;
    t.offset = 0;
    if (t.length > kInlineView) {
        t.buffer = load_at<int32_t>(view.values, at + 8);
        t.offset = load_at<int32_t>(view.values, at + 12);
    }
    return t;
}

// Index at position p, or -1 when it cannot be an index (negative, or an
// unsigned 64-bit value past the signed range).
inline int64_t index_at(const ColumnView& v, Layout layout, int64_t p) noexcept {
    switch (layout) {
        case Layout::Int8: return load_at<int8_t>(v.values, p);
        case Layout::UInt8: return load_at<uint8_t>(v.values, p);
        case Layout::Int16: return load_at<int16_t>(v.values, p * 2);
        case Layout::UInt16: return load_at<uint16_t>(v.values, p * 2);
        case Layout::Int32: return load_at<int32_t>(v.values, p * 4);
        case Layout::UInt32: return load_at<uint32_t>(v.values, p * 4);
        case Layout::Int64: return load_at<int64_t>(v.values, p * 8);
        // A key past INT64_MAX would turn negative in the cast, so all such keys become -1, which
        // first_bad_index refuses.
        case Layout::UInt64: {
            const uint64_t k = load_at<uint64_t>(v.values, p * 8);
            return k > static_cast<uint64_t>(INT64_MAX) ? -1 : static_cast<int64_t>(k);
        }
        default: return -1;
    }
}

// Takes the number off the front of rest and leaves the remainder, so calls can be chained between
// commas; on failure rest is unchanged. from_chars accepts a minus sign but no plus sign or
// leading space, and a number too big for 32 bits is an error.
bool parse_int(std::string_view& rest, int32_t& out) noexcept {
    const char* end = rest.data() + rest.size();
    const auto [ptr, ec] = std::from_chars(rest.data(), end, out);
    if (ec != std::errc() || ptr == rest.data()) return false;
    rest.remove_prefix(static_cast<size_t>(ptr - rest.data()));
    return true;
}

// "d:P,S" or "d:P,S,W" with W one of 32, 64, 128, 256 (128 when absent).
ExtendedFormat classify_decimal(std::string_view f) noexcept {
    // "d:10,2" gives 16 bytes per value and scale 2; "d:9,2,32" gives 4 bytes. The scale may be
    // negative; the precision must be positive but is not kept.
    std::string_view rest = f.substr(2);
    int32_t precision = 0;
    int32_t scale = 0;
    int32_t bits = 128;
    if (!parse_int(rest, precision) || precision <= 0 || rest.empty() || rest[0] != ',') {
        return {};
    }
    rest.remove_prefix(1);
    if (!parse_int(rest, scale)) return {};
    if (!rest.empty()) {
        if (rest[0] != ',') return {};
        rest.remove_prefix(1);
        if (!parse_int(rest, bits) || !rest.empty()) return {};
        if (bits != 32 && bits != 64 && bits != 128 && bits != 256) return {};
    }
    return {CellKind::Float, Layout::Decimal, bits / 8, scale};
}

void decode_views(const ColumnView& view, int64_t rows, ColumnAccumulator& acc,
                  DistinctSketch& sketch) {
    SketchTextBatch texts;
    for (int64_t r = 0; r < rows; ++r) {
        const int64_t p = view.offset + r;
        if (is_null_at(view.validity, p)) {
            acc.add_null();
            continue;
        }
        const TextRef t = view_at(view, p);
        const char* data = t.buffer < 0
                               ? t.data
                               : static_cast<const char*>(view.variadic[t.buffer]) + t.offset;
        const size_t len = static_cast<size_t>(t.length);
        record_text(acc, sketch, data, len, &texts);
    }
    // Texts still held in the batch when the loop ends reach the sketch only through this flush.
    texts.flush(sketch);
}

void decode_decimals(const ColumnView& view, int64_t rows, ColumnAccumulator& acc,
                     DistinctSketch& sketch) {
    const auto* base = static_cast<const char*>(view.values);
    for (int64_t r = 0; r < rows; ++r) {
        const int64_t p = view.offset + r;
        if (is_null_at(view.validity, p)) {
            acc.add_null();
            continue;
        }
        const double x = decimal_to_double(base + p * view.decimal_bytes, view.decimal_bytes,
                                           view.decimal_scale);
        record_real(acc, sketch, x);
    }
}

}  // namespace

ExtendedFormat classify_extended_format(std::string_view f) noexcept {
    if (f == "z") return {CellKind::Str, Layout::Utf8};
    if (f == "Z") return {CellKind::Str, Layout::LargeUtf8};
    if (f == "vu" || f == "vz") return {CellKind::Str, Layout::TextView};
    if (f == "tDs" || f == "tDm" || f == "tDu" || f == "tDn") {
        return {CellKind::Datetime, Layout::Int64Ticks};
    }
    // Requiring more than two characters lets classify_decimal cut off the prefix and still have
    // something to parse.
    if (f.size() > 2 && f[0] == 'd' && f[1] == ':') return classify_decimal(f);
    return {};
}

bool is_index_layout(Layout layout) noexcept {
    switch (layout) {
        case Layout::Int8:
        case Layout::UInt8:
        case Layout::Int16:
        case Layout::UInt16:
        case Layout::Int32:
        case Layout::UInt32:
        case Layout::Int64:
        case Layout::UInt64: return true;
        default: return false;
    }
}

// A null row's view is skipped unread, since its bytes may hold anything. The buffer index is
// compared with variadic_count before it is used on variadic or sizes, and the end is added in 64
// bits: offset 2,000,000,000 plus length 1,000,000,000 would not fit in 32.
int64_t first_bad_view(const ColumnView& view, const int64_t* sizes, int64_t rows) noexcept {
    for (int64_t r = 0; r < rows; ++r) {
        const int64_t p = view.offset + r;
        if (is_null_at(view.validity, p)) continue;
        const TextRef t = view_at(view, p);
        if (t.length < 0) return r;
        if (t.buffer < 0) continue;
        if (t.buffer >= view.variadic_count || t.offset < 0 ||
            view.variadic[t.buffer] == nullptr ||
            static_cast<int64_t>(t.offset) + t.length > sizes[t.buffer]) {
            return r;
        }
    }
    return -1;
}

// Index 4 is refused for a dictionary of length 4, and a length of 0 refuses each non-null row.
int64_t first_bad_index(const ColumnView& indices, Layout index_layout, int64_t rows,
                        int64_t dictionary_length) noexcept {
    for (int64_t r = 0; r < rows; ++r) {
        const int64_t p = indices.offset + r;
        if (is_null_at(indices.validity, p)) continue;
        const int64_t k = index_at(indices, index_layout, p);
        if (k < 0 || k >= dictionary_length) return r;
    }
    return -1;
}

double decimal_to_double(const void* value, int32_t bytes, int32_t scale) noexcept {
    double x = 0;
    switch (bytes) {
        case 4: x = static_cast<double>(load_at<int32_t>(value, 0)); break;
        case 8: x = static_cast<double>(load_at<int64_t>(value, 0)); break;
        default: {
            // Limbs least significant first; the top one carries the sign.
            const int limbs = bytes / 8;
            const int64_t top = load_at<int64_t>(value, (limbs - 1) * 8);
            bool small = true;  // fits in a signed 64-bit integer
            // A wide value can fit in 64 bits only if each limb above the lowest is pure sign
            // extension: all ones for a negative value, zeros otherwise.
            const uint64_t fill = top < 0 ? ~uint64_t{0} : 0;
            for (int i = 1; i < limbs; ++i) {
                if (load_at<uint64_t>(value, i * 8) != fill) small = false;
            }
            const int64_t low = load_at<int64_t>(value, 0);
            // The low limb's sign must agree too: 2^63 has a zero top limb but would read as
            // negative. Converting directly matters for small negatives: summing the limbs of -5
            // in doubles would give -2^64 + 2^64 = 0.
            if (small && (low < 0) == (top < 0)) {
                x = static_cast<double>(low);
            } else {
                // Horner's scheme from the signed top limb down, so top 1 and low 7 stand for 1 *
                // 2^64 + 7.
                x = static_cast<double>(top);
                for (int i = limbs - 2; i >= 0; --i) {
                    x = x * 18446744073709551616.0 +
                        static_cast<double>(load_at<uint64_t>(value, i * 8));
                }
            }
        }
    }
    if (scale == 0) return x;
    // Powers of ten up to 10^22 are exact binary64 values.
    if (scale > 0) return x / std::pow(10.0, scale);
    // A negative scale appends zeros: 12 at scale -3 becomes 12 * 1000 = 12000.
    return x * std::pow(10.0, -scale);
}

void decode_extended_column(const ColumnView& view, Layout layout, int64_t rows,
                            ColumnAccumulator& acc, DistinctSketch& sketch) {
    if (layout == Layout::TextView) {
        decode_views(view, rows, acc, sketch);
    } else if (layout == Layout::Decimal) {
        decode_decimals(view, rows, acc, sketch);
    } else {
        decode_column(view, layout, rows, acc, sketch);
    }
}

void decode_dictionary(const ColumnView& indices, Layout index_layout, const ColumnView& values,
                       Layout value_layout, int64_t rows, ColumnAccumulator& acc,
                       DistinctSketch& sketch) {
    ColumnView one = values;
    one.validity = nullptr;  // checked here, per value
    for (int64_t r = 0; r < rows; ++r) {
        const int64_t p = indices.offset + r;
        if (is_null_at(indices.validity, p)) {
            acc.add_null();
            continue;
        }
        // Both offsets apply: the index is read at the indices' own offset, then counted from the
        // dictionary's. With values.offset 2, index 3 reads position 5.
        const int64_t q = values.offset + index_at(indices, index_layout, p);
        if (is_null_at(values.validity, q)) {
            acc.add_null();
            continue;
        }
        one.offset = q;
        // Decoding per row rather than per dictionary entry makes a value used by 100 rows count
        // 100 times.
        decode_column(one, value_layout, 1, acc, sketch);
    }
}

}  // namespace vorna::arrow
