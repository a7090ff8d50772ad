// The escape-free record loop, AVX2: two 32-byte compares per byte kind.
#include "simd/lanes_avx2.h"
#include "simd/prefix_xor.h"
#include "simd/record_split.h"
#include "simd/row_scan.h"

namespace vorna {
namespace {

#define VORNA_SIMD_TARGET VORNA_TARGET_AVX2
using Lanes = avx2::Lanes;

#include "simd/row_scan_blocks.inl"

}  // namespace

VORNA_SIMD_TARGET RowScanEnd scan_rows_avx2(const RowScanJob& job, BlockRecorder& recorder,
                                            int64_t& rows) {
    return scan_rows_in_blocks(job, recorder, rows);
}

}  // namespace vorna
