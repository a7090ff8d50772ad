/*
 * Turns an Arrow format string into the storage layout and scale that to_micros needs to yield
 * microseconds. Dates set their factor directly; times, durations and timestamps match on shape
 * first, then with_tick fills in the scale from the unit letter. A format that fits no shape gives
 * a default MicrosFormat, whose unit is None.
 */
#include "arrow/arrow_datetime.h"

namespace vorna::arrow {

namespace {

// Microseconds per tick of a unit letter; 0 for nanoseconds (divided).
int64_t per_tick(char unit) noexcept {
    switch (unit) {
        case 's': return 1000000;
        case 'm': return 1000;
        case 'u': return 1;
        case 'n': return 0;
        default: return -1;
    }
}

// An unknown letter discards what the caller already filled in, so "tsx:UTC" comes back with unit
// None, not as a half-set timestamp.
MicrosFormat with_tick(MicrosFormat f, char unit) {
    const int64_t k = per_tick(unit);
    if (k < 0) return MicrosFormat{};
    if (k == 0) {
        // 1500 ns becomes 1 us; multiply stays 1, and to_micros ignores it when dividing.
        f.divide = 1000;
    } else {
        f.multiply = k;
    }
    return f;
}

}  // namespace

MicrosFormat classify_micros_format(std::string_view f) {
    MicrosFormat out;
    if (f == "tdD") {
        out.unit = DatetimeUnit::Date;
        out.layout = Layout::Int32Micros;
        out.multiply = int64_t{86400} * 1000000;
        return out;
    }
    if (f == "tdm") {
        out.unit = DatetimeUnit::Date;
        out.layout = Layout::Int64Micros;
        out.multiply = 1000;
        return out;
    }
    if (f.size() == 3 && f[0] == 't' && f[1] == 't') {
        out.unit = DatetimeUnit::Time;
        out.layout = f[2] == 's' || f[2] == 'm' ? Layout::Int32Micros : Layout::Int64Micros;
        return with_tick(out, f[2]);
    }
    if (f.size() == 3 && f[0] == 't' && f[1] == 'D') {
        out.unit = DatetimeUnit::Duration;
        out.layout = Layout::Int64Micros;
        return with_tick(out, f[2]);
    }
    // Size 4 is enough: "tsu:" is a timestamp with an empty zone.
    if (f.size() >= 4 && f[0] == 't' && f[1] == 's' && f[3] == ':') {
        out.unit = DatetimeUnit::Timestamp;
        out.layout = Layout::Int64Micros;
        out.zone = std::string(f.substr(4));
        return with_tick(out, f[2]);
    }
    return MicrosFormat{};
}

}  // namespace vorna::arrow
