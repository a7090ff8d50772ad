#include "core/int_window.h"

namespace vorna {

void IntWindow::open_around(int64_t lo, int64_t hi) {
    const uint64_t spread = static_cast<uint64_t>(hi) - static_cast<uint64_t>(lo) + 1;
    uint64_t positions = uint64_t{1} << 16;
    while (positions < 2 * spread) positions *= 2;
    counts_.assign(positions, 0);
    high_.clear();
    positions_ = positions;
    base_ = static_cast<uint64_t>(lo) - (positions - spread) / 2;
    count_ = 0;
}

void IntWindow::release() noexcept {
    std::vector<uint32_t>().swap(counts_);
    std::vector<std::pair<uint64_t, uint64_t>>().swap(high_);
    positions_ = 0;
    base_ = 0;
    count_ = 0;
}

void IntWindow::add_high(int64_t v, uint64_t h) {
    const uint64_t i = offset(v);
    for (auto& e : high_) {
        if (e.first == i) {
            e.second += h;
            return;
        }
    }
    high_.emplace_back(i, h);
}

}  // namespace vorna
