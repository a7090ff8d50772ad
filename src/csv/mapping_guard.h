#pragma once
// Reads of a file mapping that survive the file shrinking under them.
//
// A read of a mapped page that lies past the end of the file (another
// process truncated it) raises SIGBUS, whose default action ends the
// process, a whole Python session with it. A guarded range is entered in a
// fixed, lock-free table that a process-wide SIGBUS handler consults: a
// fault inside a guarded range maps anonymous zero pages over the rest of
// the range (so the interrupted read, and every later one, sees zeros and
// the task can run on to its next check), and sets the range's bit in the
// flags word its owner gave. The owner must look at that word before it
// trusts anything read from the range. A fault anywhere else goes to the
// handler that was installed before this one (or to the default action).
//
// The normal path costs nothing per read: one table entry and one
// sigaction call per guarded range.
#include <atomic>
#include <cstdint>

namespace vorna {

class MappingGuard {
public:
    MappingGuard() = default;
    ~MappingGuard() { release(); }
    MappingGuard(const MappingGuard&) = delete;
    MappingGuard& operator=(const MappingGuard&) = delete;

    // Guards [bytes, bytes + length): a fault there sets `bit` in *flags.
    // Installs the handler when it is not the current one (pytest and
    // Python's faulthandler put their own in front of it). False when the
    // table is full or the handler cannot be installed: the range is then
    // read unguarded, as before.
    bool guard(const void* bytes, uint64_t length, std::atomic<uint32_t>* flags,
               uint32_t bit) noexcept;
    // Points later faults at another flags word (the range stays guarded).
    void report_to(std::atomic<uint32_t>* flags, uint32_t bit) noexcept;
    // Leaves the table. Must come before the range is unmapped, or a fault
    // in whatever is mapped there next would be taken for ours.
    void release() noexcept;

    bool active() const noexcept { return slot_ >= 0; }

private:
    int slot_ = -1;
};

// Installs the handler if it is not the current SIGBUS handler, keeping the
// current one to chain to. False when sigaction fails.
bool install_fault_handler() noexcept;

}  // namespace vorna
