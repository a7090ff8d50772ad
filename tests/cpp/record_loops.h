#pragma once
// The tests' variant lists, from the kernel table: each routine as every
// variant this processor runs holds it, for tests that run them all on the
// same inputs.
#include <utility>
#include <vector>

#include "simd/kernel_table.h"
#include "simd/row_scan.h"

namespace vorna_test {

// Each distinct routine of one slot, named after the first variant that
// holds it (a variant without a form of its own shares a narrower one's).
template <class Fn>
std::vector<std::pair<const char*, Fn>> kernel_variants(Fn vorna::KernelTable::*slot) {
    std::vector<std::pair<const char*, Fn>> out;
    for (vorna::KernelVariant v : vorna::runnable_kernel_variants()) {
        const Fn fn = vorna::kernel_table_for(v).*slot;
        bool seen = false;
        for (const auto& [name, f] : out) seen = seen || f == fn;
        if (!seen) out.emplace_back(vorna::kernel_variant_name(v), fn);
    }
    return out;
}

// The record loops a chunk task can run here: the general one (null, the
// scalar variant's) and each escape-free vector loop.
inline std::vector<std::pair<const char*, vorna::RowScanFn>> record_loops() {
    auto out = kernel_variants(&vorna::KernelTable::row_scan);
    for (auto& [name, fn] : out) {
        if (fn == nullptr) name = "general";
    }
    return out;
}

inline bool runs_variant(vorna::KernelVariant v) {
    return vorna::runs_variant(vorna::cpu_features(), v);
}

}  // namespace vorna_test
