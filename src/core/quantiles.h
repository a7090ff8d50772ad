#pragma once
// Quantiles of a column's values from its exact values and their counts.
#include <array>
#include <cstdint>
#include <utility>
#include <vector>

namespace vorna {

inline constexpr std::array<double, 7> kQuantileLevels = {0.01, 0.05, 0.25, 0.5, 0.75, 0.95, 0.99};

// A distinct value and the number of times it occurred. Integer columns keep
// their values exactly (int64 and the uint64 values past it both fit), so
// interpolating between neighbours takes their exact difference as numpy
// does for an integer array.
template <class T>
struct CountedValue {
    T value;
    uint64_t count;
};

// The quantile at every level of kQuantileLevels by linear interpolation
// between the order statistics of the values repeated by their counts
// (numpy.quantile's default method, the same arithmetic), as (level, value).
// `values` is reordered in place; empty when it is.
std::vector<std::pair<double, double>> exact_quantiles(std::vector<CountedValue<double>>& values);
std::vector<std::pair<double, double>> exact_quantiles(std::vector<CountedValue<__int128>>& values);

}  // namespace vorna
