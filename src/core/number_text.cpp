#include "core/number_text.h"

#include <charconv>
#include <cmath>

namespace vorna {

void append_integer(std::string& out, int64_t v) {
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, res.ptr);
}

void append_fixed6(std::string& out, double x) {
    if (!std::isfinite(x)) {
        if (std::signbit(x)) out += '-';
        out += std::isnan(x) ? "nan" : "inf";
        return;
    }
    // The largest double has 309 integer digits; 6 decimals, sign and point
    // fit well inside 330 bytes.
    char buf[330];
    auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, 6);
    out.append(buf, res.ptr);
}

}  // namespace vorna
