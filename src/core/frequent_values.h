#pragma once
// The most frequent values of a column, from its exact values and their
// counts.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorna {

inline constexpr size_t kFrequentValuesShown = 10;

// Picks the most frequent of a stream of (text, count), by count descending
// then by the text's unsigned bytes. Only values that may still be among
// the shown ones are kept (a heap of the best kFrequentValuesShown), so
// offering costs one comparison for most values and no allocation.
class FrequentValues {
public:
    // Copies the text only when it is kept.
    void offer(std::string_view text, uint64_t count);
    // True when a value seen `count` times would be turned away whatever its
    // text (the list is full of values seen more often): its text need not
    // be made.
    bool refuses(uint64_t count) const noexcept {
        return heap_.size() == kFrequentValuesShown &&
               static_cast<int64_t>(count) < heap_.front().second;
    }
    // The chosen pairs, most frequent first.
    std::vector<std::pair<std::string, int64_t>> take();

private:
    std::vector<std::pair<std::string, int64_t>> heap_;
};

}  // namespace vorna
