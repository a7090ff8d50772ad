#pragma once
#include <cstdint>
#include <string>

namespace vorna {

// Whole file mapped read-only and private; the descriptor is closed as soon
// as the mapping exists. A 0-byte file opens with bytes() == nullptr; only a
// regular file opens at all.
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

    // The mapped range, handed over by hand_over() to be unmapped later by
    // unmap() (on another thread, say); this object then owns nothing.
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
};

}  // namespace vorna
