#include "core/int_window.h"

#include <algorithm>

namespace vorna {

void IntWindow::open_around(int64_t lo, int64_t hi, uint64_t fewest) {
    const uint64_t spread = static_cast<uint64_t>(hi) - static_cast<uint64_t>(lo) + 1;
    uint64_t bits = std::max<uint64_t>(fewest, 64);
    while (bits < 2 * spread) bits *= 2;
    words_.assign(bits / 64, 0);
    counts_.assign(bits, 0);
    high_.clear();
    bits_ = bits;
    base_ = static_cast<uint64_t>(lo) - (bits - spread) / 2;
    count_ = 0;
}

void IntWindow::release() noexcept {
    std::vector<uint64_t>().swap(words_);
    std::vector<uint8_t>().swap(counts_);
    std::unordered_map<uint64_t, uint64_t>().swap(high_);
    bits_ = 0;
    base_ = 0;
    count_ = 0;
}

}  // namespace vorna
