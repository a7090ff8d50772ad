#pragma once
// CRC-32 (IEEE 802.3, reflected, as zlib's crc32) of the partial profile
// format's payload. A payload of a few megabytes of exact sets was checked
// byte by byte at ~5 ns a byte, over a third of a to_bytes + from_bytes
// round: the scalar form reads eight bytes a step through eight tables,
// and the vector forms fold 64 (128-bit lanes) or 128 bytes (256-bit lanes)
// a step with carry-less multiplies.
// Both give the byte-at-a-time reference's value for every input.
#include <cstddef>
#include <cstdint>

namespace vorna {

// The reference: one table lookup a byte.
uint32_t crc32_bytewise(const uint8_t* data, size_t size) noexcept;
// Crc32Fn (kernel_table.h): eight bytes a step.
uint32_t crc32_scalar(const uint8_t* data, size_t size) noexcept;
// The processor must run PCLMULQDQ and SSE4.1 (CpuFeatures::pclmul).
uint32_t crc32_pclmul(const uint8_t* data, size_t size) noexcept;
// The processor must also run VPCLMULQDQ on ymm registers and AVX2
// (CpuFeatures::vpclmul).
uint32_t crc32_vpclmul(const uint8_t* data, size_t size) noexcept;

namespace crc32_detail {
// Continues the running (inverted) register `c` over bytes, eight at a
// time then one at a time; the vector form ends its input with it.
uint32_t update_sliced(uint32_t c, const uint8_t* p, size_t n) noexcept;
}  // namespace crc32_detail

}  // namespace vorna
