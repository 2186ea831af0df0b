/*
 * Reads, writes, sums and prints little-endian byte data; offsets and lengths are not checked, so
 * callers must keep them within the buffer.
 */
#include "Bytes.h"

#include <cstdio>

namespace FirmwareFiles {

// Width is at most 8; bytes 34 12 give 0x1234.
uint64_t GetLe(ByteSpan Bytes, uint64_t Offset, unsigned Width) {
  uint64_t Value = 0;
  for (unsigned I = 0; I < Width; ++I) {
    Value |= static_cast<uint64_t>(Bytes[Offset + I]) << (8 * I);
  }
  return Value;
}

void PutLe(ByteVector &Bytes, uint64_t Offset, unsigned Width, uint64_t Value) {
  for (unsigned I = 0; I < Width; ++I) {
    Bytes[Offset + I] = static_cast<uint8_t>(Value >> (8 * I));
  }
}

void AppendLe(ByteVector &Bytes, unsigned Width, uint64_t Value) {
  for (unsigned I = 0; I < Width; ++I) {
    Bytes.push_back(static_cast<uint8_t>(Value >> (8 * I)));
  }
}

uint8_t Sum8(ByteSpan Bytes) {
  uint8_t Sum = 0;
  for (uint8_t Byte : Bytes) Sum = static_cast<uint8_t>(Sum + Byte);
  return Sum;
}

// Adds little-endian 16-bit words modulo 0x10000; an odd last byte is left out.
uint16_t Sum16(ByteSpan Bytes) {
  uint16_t Sum = 0;
  for (size_t I = 0; I + 1 < Bytes.size(); I += 2) {
    Sum = static_cast<uint16_t>(Sum + (Bytes[I] | Bytes[I + 1] << 8));
  }
  return Sum;
}

// Digits is a minimum: Hex(0x1F, 4) gives 0x001F, and longer values are not cut.
std::string Hex(uint64_t Value, int Digits) {
  char Text[24];
  std::snprintf(Text, sizeof Text, "0x%0*llX", Digits, static_cast<unsigned long long>(Value));
  return Text;
}

}  // namespace FirmwareFiles
