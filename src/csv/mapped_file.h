#pragma once
#include <atomic>
#include <cstdint>
#include <string>

#include "csv/mapping_guard.h"

namespace vorna {

// Whole file mapped read-only and private; the descriptor is closed as soon
// as the mapping exists. A 0-byte file opens with bytes() == nullptr; only a
// regular file opens at all.
//
// The mapping is guarded (see MappingGuard): when the file shrinks while it
// is read, the pages past its new end read as zeros instead of ending the
// process, and changed() turns true. Whoever read the bytes must check it
// before trusting them.
class MappedFile {
public:
    explicit MappedFile(std::string path) : path_(std::move(path)) {}
    ~MappedFile() { close(); }
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    bool open() noexcept;
    void close() noexcept;

    const char* bytes() const noexcept { return bytes_; }
    uint64_t length() const noexcept { return length_; }

    // A read met the end of the file before the end of the mapping.
    bool changed() const noexcept { return (faults_.load() & kChangedBit) != 0; }
    // Sends later faults to `bit` of *flags instead (the build's control
    // block, so that its tasks stop); changed() then no longer sees them.
    void report_faults_to(std::atomic<uint32_t>* flags, uint32_t bit) noexcept {
        guard_.report_to(flags, bit);
    }

    // The mapped range, handed over by hand_over() to be unmapped later by
    // unmap() (on another thread, say); this object then owns nothing, and
    // the range is no longer guarded.
    struct Span {
        const char* bytes = nullptr;
        uint64_t length = 0;
    };
    Span hand_over() noexcept;
    static void unmap(Span span) noexcept;

private:
    std::string path_;
    const char* bytes_ = nullptr;
    uint64_t length_ = 0;
    int descriptor_ = -1;
    static constexpr uint32_t kChangedBit = 1;
    std::atomic<uint32_t> faults_{0};
    MappingGuard guard_;
};

}  // namespace vorna
