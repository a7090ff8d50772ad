#pragma once
// Arrow date, time, timestamp and duration formats read as microseconds,
// the scale of the CSV road's dates (datetime_text.h), when dates are read.
#include <cstdint>
#include <string>
#include <string_view>

#include "arrow/arrow_decode.h"
#include "core/datetime_text.h"

namespace vorna::arrow {

struct MicrosFormat {
    DatetimeUnit unit = DatetimeUnit::None;  // None: not such a format
    Layout layout = Layout::None;            // Int32Micros or Int64Micros
    // A stored count times `multiply`, divided by `divide` (rounding toward
    // the past, as the CSV road drops fraction digits), gives microseconds.
    int64_t multiply = 1;
    int64_t divide = 1;
    std::string zone;  // a timestamp's time zone, as the format names it
};

// tdD tdm, tts ttm ttu ttn, ts{s,m,u,n}:ZONE, tD{s,m,u,n}.
MicrosFormat classify_micros_format(std::string_view format);

// The stored count `v` in microseconds; false when that is beyond int64.
inline bool to_micros(int64_t v, int64_t multiply, int64_t divide, int64_t& out) noexcept {
    if (divide > 1) {
        const int64_t q = v / divide;
        out = (v % divide != 0 && v < 0) ? q - 1 : q;
        return true;
    }
    return !__builtin_mul_overflow(v, multiply, &out);
}

}  // namespace vorna::arrow
