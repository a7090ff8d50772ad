#pragma once
// The distinct sketches of one chunk task, one per column. A column's
// registers start sparse: the registers it has raised, as (index, rank)
// entries in a small open-addressed table, which takes memory in proportion
// to the distinct values the column saw. Past kSparseSketchEntries entries
// the column takes its 16384 dense bytes. Either form holds exactly the
// registers the dense sketch would, so the estimate and every merge are the
// same whatever form a column is in.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/distinct_sketch.h"

namespace vorna {

// 768 entries fill a 1024-slot table (4 KiB) to three quarters. Up to here
// the estimate is linear counting on the empty registers alone (see
// DistinctSketch::estimate), which the sparse form answers exactly.
inline constexpr uint32_t kSparseSketchEntries = 768;

struct SketchSlot {
    std::unique_ptr<uint8_t[]> dense;  // 16384 registers once dense
    std::unique_ptr<uint32_t[]> table; // (index << 8) | rank; 0 is an empty slot
    uint32_t used = 0;
    uint32_t capacity = 0;             // a power of two, or 0

    // Raises register `index` to `rank` (the register rule's maximum).
    void raise(uint32_t index, uint8_t rank);
    void make_dense();
    // Register `index` as the dense form would hold it.
    uint8_t register_at(uint32_t index) const noexcept;
    // Registers above zero.
    uint32_t nonzero() const noexcept;
    // Every register of other, register-wise maximum.
    void merge(const SketchSlot& other);
    int64_t estimate() const noexcept;
    // Heap bytes the slot holds.
    size_t bytes() const noexcept;
};

class SketchBank {
public:
    SketchBank() = default;
    explicit SketchBank(size_t n_cols) : slots_(n_cols) {}

    size_t size() const noexcept { return slots_.size(); }
    // A handle on column c; valid while the bank lives.
    DistinctSketch sketch(size_t c) noexcept {
        SketchSlot& s = slots_[c];
        return s.dense ? DistinctSketch(s.dense.get()) : DistinctSketch(&s);
    }
    SketchSlot& slot(size_t c) noexcept { return slots_[c]; }
    const SketchSlot& slot(size_t c) const noexcept { return slots_[c]; }
    // Column c of other into column c of this one.
    void merge_column(size_t c, const SketchBank& other) { slots_[c].merge(other.slots_[c]); }
    // The 16384 registers of column c as the dense form holds them.
    std::vector<uint8_t> registers(size_t c) const;

private:
    std::vector<SketchSlot> slots_;
};

}  // namespace vorna
