// Whether a whole file is UTF-8, at the speed of the vector check.
#include "csv/file_utf8.h"

#include <algorithm>
#include <stdexcept>
#include <thread>
#include <vector>

#include "csv/mapped_file.h"
#include "csv/regular_file.h"
#include "simd/utf8_prefix.h"

namespace vorna {

namespace {

// Below this many bytes per part, starting a thread costs more than it saves.
constexpr uint64_t kMinPartBytes = uint64_t{8} << 20;
constexpr int kMaxParts = 8;

}  // namespace

uint64_t utf8_prefix_in_parts(const char* data, uint64_t len, int parts) {
    if (parts <= 1 || len < static_cast<uint64_t>(parts)) return utf8_prefix(data, len);
    // Each part but the first starts past the continuation bytes at its cut
    // (three at most: a longer run is an error the part before finds), so
    // at a byte no well-formed sequence runs over. Checked on their own, the
    // parts then give the whole data's answer: the first part that is not
    // all well-formed begins where everything before it is, at a character
    // start, so its own first error is the data's.
    std::vector<uint64_t> starts(static_cast<size_t>(parts) + 1, len);
    starts[0] = 0;
    for (int k = 1; k < parts; ++k) {
        uint64_t s = std::max(len / static_cast<uint64_t>(parts) * static_cast<uint64_t>(k),
                              starts[k - 1]);
        const uint64_t stop = std::min(s + 3, len);
        while (s < stop && (static_cast<unsigned char>(data[s]) & 0xC0) == 0x80) ++s;
        starts[k] = s;
    }
    std::vector<uint64_t> found(static_cast<size_t>(parts));
    auto check = [&](int k) {
        found[k] = utf8_prefix(data + starts[k], starts[k + 1] - starts[k]);
    };
    std::vector<std::thread> threads;
    threads.reserve(static_cast<size_t>(parts) - 1);
    for (int k = 1; k < parts; ++k) threads.emplace_back(check, k);
    check(0);
    for (std::thread& t : threads) t.join();
    for (int k = 0; k < parts; ++k) {
        if (found[k] != starts[k + 1] - starts[k]) return starts[k] + found[k];
    }
    return len;
}

int64_t file_utf8_prefix(const std::string& path) {
    check_regular_file(path);
    MappedFile mapping(path);
    if (!mapping.open()) throw std::runtime_error("[vorna] Cannot map file: " + path);
    if (mapping.bytes() == nullptr) return -1;
    const uint64_t len = mapping.length();
    const auto cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    const int parts = static_cast<int>(
        std::min<uint64_t>(std::min(cores, kMaxParts), std::max<uint64_t>(1, len / kMinPartBytes)));
    const uint64_t valid = utf8_prefix_in_parts(mapping.bytes(), len, parts);
    // A file cut short while it was read reads as zeros past its new end:
    // valid UTF-8 that is not the file's.
    if (mapping.changed()) {
        throw std::runtime_error("[vorna] The file changed while it was being read: " + path);
    }
    return valid == len ? -1 : static_cast<int64_t>(valid);
}

}  // namespace vorna
