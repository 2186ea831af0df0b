// The configuration store's token numbers as an image carries them. Dynamic token numbers
// are given out by each platform's build, so every image holds the numbers it calls the
// store with as a small constant record that a platform build patches in the PE32 file
// (a patchable-in-module value for each): a signature a tool finds the record by, then
// one UINT32 per number, each at a fixed offset. The image reads the record through
// const volatile, so every store call loads its number from the image's own bytes.
#pragma once

#include "PlatformTypes.h"

struct StoreTokenNumbers {
  UINT8 Signature[8];   // StoreTokenSignature
  UINT32 BoardId;       // UINT8 board identifier
  UINT32 PcieBase;      // UINT64 configuration base of last resort
  UINT32 SegmentTable;  // pointer to the platform SegmentTable
};
static_assert(sizeof(StoreTokenNumbers) == 20 && alignof(StoreTokenNumbers) == 4);
static_assert(offsetof(StoreTokenNumbers, BoardId) == 8 && offsetof(StoreTokenNumbers, PcieBase) == 12 &&
              offsetof(StoreTokenNumbers, SegmentTable) == 16);

// Found on a 4-byte boundary of the image's sections; an image holds exactly one record.
inline constexpr UINT8 StoreTokenSignature[8] = {'$', 'T', 'O', 'K', 'N', 'U', 'M', '$'};
