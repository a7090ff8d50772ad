/*
 * Keeps each column's distinct-count registers in a hash table of packed entries until they
 * outgrow it, then in a flat array, with the same register values either way. Whether `dense` is
 * set decides the path in each SketchSlot method, and a slot never goes back to the table. Updates
 * and table merges both pass through raise(), which grows the table or converts it. The free
 * functions at the end let a DistinctSketch handle reach a slot.
 */
#include "core/sketch_bank.h"

#include <algorithm>
#include <cstring>

namespace vorna {

namespace {

constexpr uint32_t kFirstTableSlots = 16;

inline uint32_t slot_of(uint32_t index, uint32_t capacity) noexcept {
    // Register indexes are the hash's top bits, already spread; a multiply
    // mixes them into the low bits the mask keeps.
    return (index * 0x9E3779B1u >> 8) & (capacity - 1);
}

// The index must not be in the table yet and a slot must be free: nothing here looks for a
// duplicate or stops on a full table.
void insert(uint32_t* table, uint32_t capacity, uint32_t entry) noexcept {
    uint32_t i = slot_of(entry >> 8, capacity);
    while (table[i] != 0) i = (i + 1) & (capacity - 1);
    table[i] = entry;
}

}  // namespace

void SketchSlot::make_dense() {
    // An early return also keeps the array at its address, which handles from SketchBank::sketch
    // may hold.
    if (dense) return;
    auto regs = std::make_unique<uint8_t[]>(kSketchRegisters);  // zeroed
    for (uint32_t i = 0; i < capacity; ++i)
        if (table[i] != 0) regs[table[i] >> 8] = static_cast<uint8_t>(table[i] & 0xff);
    dense = std::move(regs);
    table.reset();
    used = capacity = 0;
}

// Rank must be above 0: index 0 with rank 0 would pack to 0, which reads as an empty slot.
void SketchSlot::raise(uint32_t index, uint8_t rank) {
    if (dense) {
        if (dense[index] < rank) dense[index] = rank;
        return;
    }
    if (capacity != 0) {
        uint32_t i = slot_of(index, capacity);
        while (table[i] != 0) {
            if ((table[i] >> 8) == index) {
                if ((table[i] & 0xff) < rank) table[i] = (index << 8) | rank;
                return;
            }
            i = (i + 1) & (capacity - 1);
        }
    }
    // Reached just for an index not yet held, so raising a known register at 768 entries stays
    // sparse; the 769th distinct one converts.
    if (used + 1 > kSparseSketchEntries) {
        make_dense();
        dense[index] = rank;  // a new register: it was 0
        return;
    }
    // With 16 slots the 13th entry grows the table (52 > 48); the free quarter is what ends every
    // probe loop.
    if ((used + 1) * 4 > capacity * 3) {
        // Grow to keep the table at most three quarters full.
        const uint32_t grown = capacity == 0 ? kFirstTableSlots : capacity * 2;
        auto next = std::make_unique<uint32_t[]>(grown);
        for (uint32_t i = 0; i < capacity; ++i)
            if (table[i] != 0) insert(next.get(), grown, table[i]);
        table = std::move(next);
        capacity = grown;
    }
    insert(table.get(), capacity, (index << 8) | rank);
    ++used;
}

uint8_t SketchSlot::register_at(uint32_t index) const noexcept {
    if (dense) return dense[index];
    if (capacity == 0) return 0;
    uint32_t i = slot_of(index, capacity);
    while (table[i] != 0) {
        if ((table[i] >> 8) == index) return static_cast<uint8_t>(table[i] & 0xff);
        i = (i + 1) & (capacity - 1);
    }
    return 0;
}

uint32_t SketchSlot::nonzero() const noexcept {
    if (!dense) return used;
    return static_cast<uint32_t>(kSketchRegisters -
                                 std::count(dense.get(), dense.get() + kSketchRegisters, 0));
}

void SketchSlot::merge(const SketchSlot& other) {
    // Copying a full register array through the table would soon convert it anyway, so this slot
    // goes dense first.
    if (other.dense) {
        make_dense();
        DistinctSketch(dense.get()).merge(DistinctSketch(other.dense.get()));
        return;
    }
    for (uint32_t i = 0; i < other.capacity; ++i) {
        const uint32_t e = other.table[i];
        if (e != 0) raise(e >> 8, static_cast<uint8_t>(e & 0xff));
    }
}

int64_t SketchSlot::estimate() const noexcept {
    if (dense) return DistinctSketch(dense.get()).estimate();
    return DistinctSketch::estimate_with_empty_registers(kSketchRegisters - used);
}

size_t SketchSlot::bytes() const noexcept {
    return (dense ? kSketchRegisters : 0) + size_t{capacity} * sizeof(uint32_t);
}

std::vector<uint8_t> SketchBank::registers(size_t c) const {
    std::vector<uint8_t> out(kSketchRegisters, 0);
    for (uint32_t i = 0; i < kSketchRegisters; ++i) out[i] = slots_[c].register_at(i);
    return out;
}

void sketch_slot_add(SketchSlot* slot, uint64_t h) {
    // The shift leaves the top 14 bits, an index from 0 to 16383.
    slot->raise(static_cast<uint32_t>(h >> 50), sketch_rank(h));
}

int64_t sketch_slot_estimate(const SketchSlot* slot) noexcept { return slot->estimate(); }

void sketch_slot_merge(SketchSlot* slot, const DistinctSketch& other) {
    if (other.slot() != nullptr) {
        slot->merge(*other.slot());
        return;
    }
    slot->make_dense();
    DistinctSketch(slot->dense.get()).merge(other);
}

}  // namespace vorna
