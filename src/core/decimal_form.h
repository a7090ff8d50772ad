#pragma once
// A number as the decimal its text wrote: the value is scaled / 10^decimals
// exactly (decimals -1: not known). The CSV reader learns it while parsing
// a real for nothing, and a set holding numbers as integers of a fixed
// count of decimals (ExactNumberState's window) can take the integer from
// it instead of recovering it from the double with a division.
#include <cstdint>

namespace vorna {

struct DecimalForm {
    int64_t scaled = 0;
    int decimals = -1;
};

}  // namespace vorna
