// The ISO date reader against a plain reading of the same grammar: a
// regular expression for the shape, the C library's timegm/gmtime_r for the
// calendar and the instant. The input is one cell text in an exact-size
// heap buffer, so a read past its end shows under AddressSanitizer. An
// accepted instant is also written back as text and must read back to
// itself, and classify_cell with dates on must agree with the reader.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <regex>
#include <string>

#include "core/datetime_text.h"
#include "core/iso_datetime.h"
#include "csv/cell.h"

namespace {

[[noreturn]] void fail(const char* what, const char* t, size_t n) {
    std::fprintf(stderr, "%s on the text [%.*s]\n", what, static_cast<int>(n), t);
    std::abort();
}

int num(const std::string& s) { return std::atoi(s.c_str()); }

// The instant the grammar gives the text, or false when it refuses it.
bool reference(const std::string& text, int64_t& micros, bool& has_time) {
    static const std::regex shape(
        "(\\d{4})-(\\d{2})-(\\d{2})"
        "(?:[T ](\\d{2}):(\\d{2})(?::(\\d{2})(?:\\.(\\d{1,9}))?)?(Z|[+-]\\d{2}:\\d{2})?)?");
    std::smatch m;
    if (!std::regex_match(text, m, shape)) return false;
    std::tm tm{};
    tm.tm_year = num(m[1]) - 1900;
    tm.tm_mon = num(m[2]) - 1;
    tm.tm_mday = num(m[3]);
    has_time = m[4].matched;
    if (has_time) {
        tm.tm_hour = num(m[4]);
        tm.tm_min = num(m[5]);
        if (m[6].matched) tm.tm_sec = num(m[6]);
    }
    if (num(m[1]) < 1 || tm.tm_hour > 23 || tm.tm_min > 59 || tm.tm_sec > 59) return false;
    std::tm norm = tm;
    const time_t seconds = timegm(&norm);
    std::tm back{};
    gmtime_r(&seconds, &back);
    // A day past its month's end comes back normalised into the next month.
    if (back.tm_mon != tm.tm_mon || back.tm_mday != tm.tm_mday || tm.tm_mon > 11 ||
        tm.tm_mon < 0 || tm.tm_mday < 1)
        return false;
    int64_t fraction = 0;
    if (m[7].matched) {
        std::string f = m[7].str().substr(0, 6);
        f.resize(6, '0');
        fraction = std::atoll(f.c_str());
    }
    int64_t offset = 0;
    if (m[8].matched && m[8].str() != "Z") {
        const std::string z = m[8].str();
        const int oh = num(z.substr(1, 2));
        const int om = num(z.substr(4, 2));
        if (oh > 23 || om > 59) return false;
        offset = (oh * 60 + om) * (z[0] == '-' ? -60 : 60);
    }
    micros = (static_cast<int64_t>(seconds) - offset) * 1000000 + fraction;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 64) return 0;
    std::unique_ptr<char[]> cell(new char[size == 0 ? 1 : size]);
    std::memcpy(cell.get(), data, size);
    const char* t = cell.get();
    const std::string text(t, size);

    int64_t got = 0;
    const vorna::IsoShape shape = vorna::parse_iso_datetime(t, size, got);
    int64_t want = 0;
    bool has_time = false;
    const bool accepted = reference(text, want, has_time);
    if ((shape != vorna::IsoShape::None) != accepted) fail("acceptance differs", t, size);
    if ((vorna::classify_cell(t, size, true) == vorna::CellKind::Datetime) != accepted)
        fail("classify_cell differs", t, size);
    if (!accepted) return 0;
    if (got != want) fail("instant differs", t, size);
    if ((shape == vorna::IsoShape::DateTime) != has_time) fail("shape differs", t, size);

    const std::string written = vorna::datetime_text(got, vorna::DatetimeUnit::Timestamp, true);
    int64_t again = 0;
    const bool readable = written[0] != '+' && written[0] != '-' && written.compare(0, 4, "0000") != 0;
    if (readable && (vorna::parse_iso_datetime(written.data(), written.size(), again) !=
                         vorna::IsoShape::DateTime ||
                     again != got))
        fail("written text does not read back", t, size);
    return 0;
}
