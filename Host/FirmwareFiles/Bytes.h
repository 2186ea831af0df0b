// Byte buffers of the firmware formats: little-endian fields (the host's common helpers),
// the checksums the formats use, the hexadecimal text of their messages, and their results.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "Hex.h"
#include "LittleEndian.h"
#include "Result.h"

namespace FirmwareFiles {

using ByteSpan = std::span<const uint8_t>;
using ByteVector = std::vector<uint8_t>;

// True when [Offset, Offset + Length) lies inside a buffer of Size bytes.
constexpr bool Fits(uint64_t Size, uint64_t Offset, uint64_t Length) {
  return Offset <= Size && Length <= Size - Offset;
}

// Width bytes at Offset, least significant first (the caller has checked Fits); appended.
using Common::GetLittle;
using Common::PutLittle;
void AppendLittle(ByteVector &Bytes, int Width, uint64_t Value);

// The 8-bit sum of the bytes.
uint8_t Sum8(ByteSpan Bytes);
// The 16-bit sum of the little-endian words (Bytes has an even length).
uint16_t Sum16(ByteSpan Bytes);

constexpr uint64_t AlignUp(uint64_t Value, uint64_t Alignment) {
  return (Value + Alignment - 1) / Alignment * Alignment;
}

using Common::Hex;

// What the operations of these formats hand back: the host's one result type. A refusal
// carries the kind its meaning gives (a volume not well formed, an image that is not a
// PE32, a module that cannot be packaged); a caller re-kinds it where its context decides.
using Common::Error;
using Common::ErrorKind;
using Common::Result;

}  // namespace FirmwareFiles
