// Little-endian fields in byte buffers (PE32 headers, ACPI-style tables). The caller
// checks that the field lies inside the buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace Common {

inline uint64_t GetLittle(std::span<const uint8_t> Bytes, size_t Offset, int Width) {
  uint64_t Value = 0;
  for (int I = 0; I < Width; ++I) Value |= uint64_t{Bytes[Offset + I]} << (8 * I);
  return Value;
}

inline void PutLittle(std::span<uint8_t> Bytes, size_t Offset, uint64_t Value, int Width) {
  for (int I = 0; I < Width; ++I) Bytes[Offset + I] = static_cast<uint8_t>(Value >> (8 * I));
}

}  // namespace Common
