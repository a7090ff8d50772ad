#pragma once
// The control block of one CSV build, shared by the builder and its chunk
// tasks: why the tasks must stop, and how far each of them has come. Tasks
// read and write it only at block boundaries (every row block, or every
// few megabytes of bytes scanned), so it costs nothing measurable.
#include <array>
#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace vorna {

// Thrown by ProfileBuilder::build when its tick hook asked it to stop.
class BuildCancelled : public std::runtime_error {
public:
    BuildCancelled() : std::runtime_error("[vorna] The profile was cancelled") {}
};

struct BuildControl {
    // Reasons to stop, as bits of `stop`.
    static constexpr uint32_t kCancelled = 1;    // the caller asked (Ctrl-C)
    static constexpr uint32_t kFileChanged = 2;  // the file shrank (set by the SIGBUS handler)
    static constexpr size_t kMaxChunks = 64;

    std::atomic<uint32_t> stop{0};
    // Bytes of its chunk that task k has scanned, for progress: a plain
    // store by one task each, every few megabytes, summed by the waiting
    // builder.
    std::array<std::atomic<uint64_t>, kMaxChunks> done{};

    bool stopped() const noexcept { return stop.load(std::memory_order_relaxed) != 0; }
    void set_done(int32_t chunk, uint64_t bytes) noexcept {
        if (static_cast<size_t>(chunk) < kMaxChunks) {
            done[static_cast<size_t>(chunk)].store(bytes, std::memory_order_relaxed);
        }
    }
    uint64_t bytes_done() const noexcept {
        uint64_t sum = 0;
        for (const auto& d : done) sum += d.load(std::memory_order_relaxed);
        return sum;
    }
    void reset_done() noexcept {
        for (auto& d : done) d.store(0, std::memory_order_relaxed);
    }
};

}  // namespace vorna
