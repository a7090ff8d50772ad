#include "core/frequent_values.h"

#include <algorithm>

namespace vorna {

namespace {

// "a shows before b": more frequent, or as frequent with the smaller text.
bool shows_before(const std::pair<std::string, int64_t>& a, const std::pair<std::string, int64_t>& b) {
    if (a.second != b.second) return a.second > b.second;
    return a.first < b.first;
}

}  // namespace

void FrequentValues::offer(std::string_view text, uint64_t count) {
    const int64_t c = static_cast<int64_t>(count);
    // The heap's front is the worst shown pair (a max-heap under shows_before).
    if (heap_.size() == kFrequentValuesShown) {
        const auto& worst = heap_.front();
        if (c < worst.second || (c == worst.second && !(text < std::string_view(worst.first)))) return;
        std::pop_heap(heap_.begin(), heap_.end(), shows_before);
        heap_.back().first.assign(text);
        heap_.back().second = c;
    } else {
        heap_.emplace_back(std::string(text), c);
    }
    std::push_heap(heap_.begin(), heap_.end(), shows_before);
}

std::vector<std::pair<std::string, int64_t>> FrequentValues::take() {
    std::sort(heap_.begin(), heap_.end(), shows_before);
    return std::move(heap_);
}

}  // namespace vorna
