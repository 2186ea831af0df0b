#include "Bytes.h"

namespace FirmwareFiles {

void AppendLittle(ByteVector &Bytes, int Width, uint64_t Value) {
  for (int I = 0; I < Width; ++I) Bytes.push_back(static_cast<uint8_t>(Value >> (8 * I)));
}

uint8_t Sum8(ByteSpan Bytes) {
  uint8_t Sum = 0;
  for (uint8_t Byte : Bytes) Sum = static_cast<uint8_t>(Sum + Byte);
  return Sum;
}

uint16_t Sum16(ByteSpan Bytes) {
  uint16_t Sum = 0;
  // An odd last byte is left out.
  for (size_t I = 0; I + 1 < Bytes.size(); I += 2) {
    Sum = static_cast<uint16_t>(Sum + (Bytes[I] | Bytes[I + 1] << 8));
  }
  return Sum;
}

}  // namespace FirmwareFiles
