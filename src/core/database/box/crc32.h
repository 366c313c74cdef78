#pragma once
// CRC-32 of ZIP and IEEE 802.3: reflected polynomial 0xEDB88320, start value
// all ones, final inversion.

#include <cstddef>
#include <cstdint>

namespace Crc32 {
// Checksum of `n` bytes.
std::uint32_t compute(const void* data, std::size_t n);
// Continues a checksum: update(update(0, a), b) == compute(a + b).
std::uint32_t update(std::uint32_t crc, const void* data, std::size_t n);
} // namespace Crc32
