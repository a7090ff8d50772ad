#pragma once
// The record loops a chunk task can run on this processor: the general one
// (null) and each escape-free vector loop, for tests that run every one on
// the same chunks.
#include <utility>
#include <vector>

#include "csv/row_scan.h"
#include "csv/special_byte.h"

namespace vorna_test {

inline std::vector<std::pair<const char*, vorna::RowScanFn>> record_loops() {
    std::vector<std::pair<const char*, vorna::RowScanFn>> out{{"general", nullptr}};
    if (vorna::cpu_supports_avx2()) out.emplace_back("avx2", &vorna::scan_rows_avx2);
    if (vorna::cpu_supports_avx512()) out.emplace_back("avx512", &vorna::scan_rows_avx512);
    return out;
}

}  // namespace vorna_test
