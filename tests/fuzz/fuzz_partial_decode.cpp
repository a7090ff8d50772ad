// The partial-profile decoder on outside bytes. Byte 0 chooses the form of
// the rest: even, the rest is a whole encoded partial (header and all); odd,
// the rest is a payload, wrapped here in a valid header so that the run
// reaches past the checksum into the state. A refused input must end in
// std::invalid_argument; an accepted one must encode back to bytes that
// decode to an encoding of the same length (set order may differ), finish,
// and merge with itself (or be refused for counts past int64) and finish.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "core/partial_codec.h"
#include "core/partial_state.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    std::string input;
    if ((data[0] & 1) != 0) {
        input = vorna::partial_header(data + 1, size - 1);
        input.append(reinterpret_cast<const char*>(data + 1), size - 1);
    } else {
        input.assign(reinterpret_cast<const char*>(data + 1), size - 1);
    }
    vorna::PartialState state;
    try {
        state = vorna::decode_partial(reinterpret_cast<const uint8_t*>(input.data()), input.size());
    } catch (const std::invalid_argument&) {
        return 0;
    }
    const std::string once = vorna::encode_partial(state);
    const vorna::PartialState again =
        vorna::decode_partial(reinterpret_cast<const uint8_t*>(once.data()), once.size());
    if (vorna::encode_partial(again).size() != once.size()) std::abort();
    (void)vorna::finalize_partial(state);
    vorna::PartialState merged = state.clone();
    try {
        vorna::merge_partial(merged, again);
    } catch (const std::invalid_argument&) {
        return 0;  // counts that would pass int64 once doubled: refused
    }
    (void)vorna::finalize_partial(merged);
    return 0;
}
