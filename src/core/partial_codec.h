#pragma once
// The byte form of a PartialState (docs/partial-format.md): a 24-byte
// header (magic, format version, CRC-32 of the payload, payload length) and
// the little-endian payload. Decoding trusts nothing: every length is
// checked against the bytes left before anything is reserved, and every
// failure is a std::invalid_argument saying what was expected and found.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/partial_state.h"

namespace vorna {

inline constexpr char kPartialMagic[8] = {'V', 'R', 'N', 'P', 'A', 'R', 'T', '\n'};
inline constexpr uint32_t kPartialFormatVersion = 6;
inline constexpr size_t kPartialHeaderSize = 24;

std::string encode_partial(const PartialState& state);
// The same bytes written into `out`, which has room for `capacity` bytes,
// at least encoded_partial_bound(state); returns how many were written.
// A caller that owns the output (a Python bytes object) takes it at the
// bound and trims it after, so the bytes are written once and not copied.
size_t encode_partial_into(const PartialState& state, char* out, size_t capacity);
size_t encoded_partial_bound(const PartialState& state);
PartialState decode_partial(const uint8_t* data, size_t size);

// The header for `payload` (the fuzz target wraps raw payloads in it, to
// reach past the checksum).
std::string partial_header(const uint8_t* payload, size_t size);

// CRC-32 (IEEE 802.3, reflected, as zlib's crc32).
uint32_t crc32_of(const uint8_t* data, size_t size) noexcept;

}  // namespace vorna
