#include "arrow/arrow_decode.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

#include <sys/mman.h>
#include <unistd.h>

#include "arrow/arrow_datetime.h"
#include "arrow/arrow_decode_extended.h"
#include "core/value_record.h"

namespace vorna::arrow {

namespace {

// Arrow recommends but does not require aligned buffers; memcpy is a plain
// load on x86-64 either way.
template <typename T>
inline T load(const void* base, int64_t index) noexcept {
    T v;
    std::memcpy(&v, static_cast<const char*>(base) + index * static_cast<int64_t>(sizeof(T)),
                sizeof(T));
    return v;
}

// Calls record(position) for every non-null row and add_null for the others.
template <typename Record>
inline void for_each_row(const ColumnView& view, int64_t rows, ColumnAccumulator& acc,
                         Record record) {
    const int64_t p0 = view.offset;
    if (view.validity == nullptr) {
        for (int64_t r = 0; r < rows; ++r) record(p0 + r);
        return;
    }
    for (int64_t r = 0; r < rows; ++r) {
        const int64_t p = p0 + r;
        if (is_null_at(view.validity, p)) {
            acc.add_null();
        } else {
            record(p);
        }
    }
}

// A column's numbers of a batch, handed to the accumulator's moments a
// block at a time (two-pass over values still in cache).
class MomentBlock {
public:
    explicit MomentBlock(ColumnAccumulator& acc) noexcept : acc_(acc) {}
    ~MomentBlock() { flush(); }
    MomentBlock(const MomentBlock&) = delete;
    MomentBlock& operator=(const MomentBlock&) = delete;
    void push(double x) noexcept {
        values_[count_++] = x;
        if (count_ == kValues) flush();
    }

private:
    void flush() noexcept {
        if (count_ != 0) acc_.add_moment_block(values_, count_);
        count_ = 0;
    }
    static constexpr size_t kValues = 256;
    ColumnAccumulator& acc_;
    size_t count_ = 0;
    double values_[kValues];
};

constexpr double kNoNumber = std::numeric_limits<double>::quiet_NaN();

// `pairs`, when given, gets the rows' numbers as the pair kernel reads them
// (NaN where a row has none), while the values are at hand: rows [0, rows)
// at pairs[0, rows).
template <typename T>
void decode_integers(const ColumnView& view, int64_t rows, ColumnAccumulator& acc,
                     DistinctSketch& sketch, double* pairs) {
    MomentBlock moments(acc);
    if (pairs != nullptr) std::fill(pairs, pairs + rows, kNoNumber);
    const int64_t p0 = view.offset;
    for_each_row(view, rows, acc, [&](int64_t p) {
        const T v = load<T>(view.values, p);
        if constexpr (std::is_same_v<T, uint64_t>) {
            record_uint<false>(acc, sketch, v);
        } else {
            record_int<false>(acc, sketch, static_cast<int64_t>(v));
        }
        moments.push(static_cast<double>(v));
        if (pairs != nullptr) pairs[p - p0] = static_cast<double>(v);
    });
}

// Floating values and the raw counts of dates, times and timestamps.
template <typename T>
void decode_reals(const ColumnView& view, int64_t rows, ColumnAccumulator& acc,
                  DistinctSketch& sketch, double* pairs) {
    MomentBlock moments(acc);
    if (pairs != nullptr) std::fill(pairs, pairs + rows, kNoNumber);
    const int64_t p0 = view.offset;
    for_each_row(view, rows, acc, [&](int64_t p) {
        double x;
        if constexpr (std::is_same_v<T, uint16_t>) {
            x = half_to_double(load<uint16_t>(view.values, p));
        } else {
            x = static_cast<double>(load<T>(view.values, p));
        }
        // A value that is not finite is recorded as a null: no number for
        // the pairs either, where it would turn every later moment to NaN.
        if (record_real<false>(acc, sketch, x)) {
            moments.push(x);
            if (pairs != nullptr) pairs[p - p0] = x;
        }
    });
}

// Dates, times, timestamps and durations as int64 microseconds, the CSV
// road's scale and route (record_int), never fed to the pairs. A count
// whose microseconds pass int64 (seconds beyond 292 000 years) is recorded
// as a mismatch: no instant we could show.
template <typename T>
void decode_micros(const ColumnView& view, int64_t rows, ColumnAccumulator& acc,
                   DistinctSketch& sketch) {
    MomentBlock moments(acc);
    for_each_row(view, rows, acc, [&](int64_t p) {
        int64_t us = 0;
        if (!to_micros(static_cast<int64_t>(load<T>(view.values, p)), view.micros_multiply,
                       view.micros_divide, us)) {
            acc.add_mismatch();
            return;
        }
        record_int<false>(acc, sketch, us);
        moments.push(static_cast<double>(us));
    });
}

void decode_bits(const ColumnView& view, int64_t rows, ColumnAccumulator& acc,
                 DistinctSketch& sketch) {
    const auto* bits = static_cast<const uint8_t*>(view.values);
    MomentBlock moments(acc);
    for_each_row(view, rows, acc, [&](int64_t p) {
        const double x = ((bits[p >> 3] >> (p & 7)) & 1) ? 1.0 : 0.0;
        record_real<false>(acc, sketch, x);
        moments.push(x);
    });
}

template <typename Offset>
void decode_text(const ColumnView& view, int64_t rows, ColumnAccumulator& acc,
                 DistinctSketch& sketch) {
    static const char kEmpty[1] = {0};
    SketchTextBatch texts;
    for_each_row(view, rows, acc, [&](int64_t p) {
        const int64_t begin = static_cast<int64_t>(load<Offset>(view.values, p));
        const int64_t end = static_cast<int64_t>(load<Offset>(view.values, p + 1));
        const char* data = kEmpty;
        size_t len = 0;
        if (end > begin && view.text != nullptr) {
            data = view.text + begin;
            len = static_cast<size_t>(end - begin);
        }
        record_text(acc, sketch, data, len, &texts);
    });
    texts.flush(sketch);
}

}  // namespace

ColumnFormat classify_format(std::string_view f) noexcept {
    if (f.size() == 1) {
        switch (f[0]) {
            case 'c': return {CellKind::Int, Layout::Int8};
            case 'C': return {CellKind::Int, Layout::UInt8};
            case 's': return {CellKind::Int, Layout::Int16};
            case 'S': return {CellKind::Int, Layout::UInt16};
            case 'i': return {CellKind::Int, Layout::Int32};
            case 'I': return {CellKind::Int, Layout::UInt32};
            case 'l': return {CellKind::Int, Layout::Int64};
            case 'L': return {CellKind::Int, Layout::UInt64};
            case 'e': return {CellKind::Float, Layout::Half};
            case 'f': return {CellKind::Float, Layout::Single};
            case 'g': return {CellKind::Float, Layout::Double};
            case 'b': return {CellKind::Bool, Layout::Bits};
            case 'u': return {CellKind::Str, Layout::Utf8};
            case 'U': return {CellKind::Str, Layout::LargeUtf8};
            case 'z':
            case 'Z': return {CellKind::Str, Layout::None};
            default: return {};
        }
    }
    if (f == "tdD" || f == "tts" || f == "ttm") return {CellKind::Datetime, Layout::Int32Ticks};
    if (f.size() >= 2 && f[0] == 't' && (f[1] == 'd' || f[1] == 't' || f[1] == 's')) {
        return {CellKind::Datetime, Layout::Int64Ticks};
    }
    return {};
}

int64_t value_bytes(Layout layout, int64_t end_position) noexcept {
    int64_t width = 0;
    int64_t count = end_position;
    switch (layout) {
        case Layout::Int8:
        case Layout::UInt8: width = 1; break;
        case Layout::Int16:
        case Layout::UInt16:
        case Layout::Half: width = 2; break;
        case Layout::Int32:
        case Layout::UInt32:
        case Layout::Single:
        case Layout::Int32Ticks:
        case Layout::Int32Micros: width = 4; break;
        case Layout::Int64:
        case Layout::UInt64:
        case Layout::Double:
        case Layout::Int64Ticks:
        case Layout::Int64Micros: width = 8; break;
        // n + 1 offsets; n may be INT64_MAX itself.
        case Layout::Utf8:
        case Layout::LargeUtf8:
            width = layout == Layout::Utf8 ? 4 : 8;
            if (__builtin_add_overflow(count, 1, &count)) return -1;
            break;
        case Layout::TextView: width = 16; break;
        // The widest decimal: the width is not known here, and a bound is
        // all this is for.
        case Layout::Decimal: width = 32; break;
        case Layout::Bits:
        case Layout::None: return end_position / 8 + 1;
    }
    int64_t bytes = 0;
    if (count < 0 || __builtin_mul_overflow(count, width, &bytes)) return -1;
    return bytes;
}

bool addressable(const void* base, int64_t bytes) noexcept {
    constexpr uint64_t kUserSpaceEnd = uint64_t{1} << 47;
    constexpr int64_t kCheckMappingFrom = int64_t{1} << 30;
    if (bytes <= 0) return bytes == 0;
    const auto start = reinterpret_cast<uint64_t>(base);
    uint64_t end = 0;
    if (__builtin_add_overflow(start, static_cast<uint64_t>(bytes), &end) || end > kUserSpaceEnd) {
        return false;
    }
    if (bytes < kCheckMappingFrom) return true;
    // mincore fails with ENOMEM on a page that is not mapped.
    const uint64_t page = static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
    unsigned char resident = 0;
    return ::mincore(reinterpret_cast<void*>((end - 1) / page * page), 1, &resident) == 0;
}

double half_to_double(uint16_t bits) noexcept {
    const int exponent = (bits >> 10) & 0x1f;
    const int mantissa = bits & 0x3ff;
    double magnitude;
    if (exponent == 0) {
        magnitude = std::ldexp(static_cast<double>(mantissa), -24);  // zero or subnormal
    } else if (exponent == 31) {
        magnitude = mantissa == 0 ? HUGE_VAL : kNoNumber;
    } else {
        magnitude = std::ldexp(static_cast<double>(mantissa | 0x400), exponent - 25);
    }
    return (bits & 0x8000) ? -magnitude : magnitude;
}

namespace {

void decode_rows(const ColumnView& view, Layout layout, int64_t rows, ColumnAccumulator& acc,
                 DistinctSketch& sketch, double* pairs) {
    switch (layout) {
        case Layout::Int8: decode_integers<int8_t>(view, rows, acc, sketch, pairs); break;
        case Layout::UInt8: decode_integers<uint8_t>(view, rows, acc, sketch, pairs); break;
        case Layout::Int16: decode_integers<int16_t>(view, rows, acc, sketch, pairs); break;
        case Layout::UInt16: decode_integers<uint16_t>(view, rows, acc, sketch, pairs); break;
        case Layout::Int32: decode_integers<int32_t>(view, rows, acc, sketch, pairs); break;
        case Layout::UInt32: decode_integers<uint32_t>(view, rows, acc, sketch, pairs); break;
        case Layout::Int64: decode_integers<int64_t>(view, rows, acc, sketch, pairs); break;
        case Layout::UInt64: decode_integers<uint64_t>(view, rows, acc, sketch, pairs); break;
        case Layout::Half: decode_reals<uint16_t>(view, rows, acc, sketch, pairs); break;
        case Layout::Single: decode_reals<float>(view, rows, acc, sketch, pairs); break;
        case Layout::Double: decode_reals<double>(view, rows, acc, sketch, pairs); break;
        case Layout::Int32Ticks: decode_reals<int32_t>(view, rows, acc, sketch, pairs); break;
        case Layout::Int64Ticks: decode_reals<int64_t>(view, rows, acc, sketch, pairs); break;
        case Layout::Int32Micros: decode_micros<int32_t>(view, rows, acc, sketch); break;
        case Layout::Int64Micros: decode_micros<int64_t>(view, rows, acc, sketch); break;
        case Layout::Bits: decode_bits(view, rows, acc, sketch); break;
        case Layout::Utf8: decode_text<int32_t>(view, rows, acc, sketch); break;
        case Layout::LargeUtf8: decode_text<int64_t>(view, rows, acc, sketch); break;
        case Layout::TextView:
        case Layout::Decimal: decode_extended_column(view, layout, rows, acc, sketch); break;
        case Layout::None:
            for (int64_t r = 0; r < rows; ++r) acc.add_null();
            break;
    }
}

}  // namespace

void decode_column(const ColumnView& view, Layout layout, int64_t rows, ColumnAccumulator& acc,
                   DistinctSketch& sketch, double* pair_values) {
    // The moments take a column's numbers a window of rows at a time, never
    // across a window's end: a batch recorded in parts cut at multiples of
    // the window gives the same bits as the whole batch, nulls or not.
    constexpr int64_t kWindow = 256;
    for (int64_t r0 = 0; r0 < rows; r0 += kWindow) {
        ColumnView part = view;
        part.offset += r0;
        decode_rows(part, layout, std::min(kWindow, rows - r0), acc, sketch,
                    pair_values != nullptr ? pair_values + r0 : nullptr);
    }
}

}  // namespace vorna::arrow
