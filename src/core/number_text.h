#pragma once
#include <cstdint>
#include <string>

namespace vorna {

// Number forms shared by the JSON report, the distinct-value texts and the
// Python representations. Both are locale-independent: the report must be
// the same bytes whatever LC_NUMERIC the host process has set.

// Signed base ten, leading '-' when negative, no grouping.
void append_integer(std::string& out, int64_t v);
// The C "%f" form: correctly rounded to six decimals, a point, no exponent;
// "nan"/"inf" with their signs for non-finite values, as printf writes them.
void append_fixed6(std::string& out, double x);

inline std::string fixed6_text(double x) {
    std::string s;
    append_fixed6(s, x);
    return s;
}

}  // namespace vorna
