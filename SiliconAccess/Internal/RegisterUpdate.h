// The library's one read-modify-write of a hub register: read it, replace the bits of
// Mask with Value, write it back. Always both accesses, also when Mask is 0 (the
// register is then written back as read).
#pragma once

#include "HubFields.h"
#include "PlatformPrimitives.h"

struct RegisterUpdate {
  UINT32 Mask;   // bits replaced
  UINT32 Value;  // their new value, within Mask
};

// The update that puts Value into Field.
__attribute__((always_inline)) constexpr RegisterUpdate FieldUpdate(HubField Field, UINT32 Value) {
  return {FieldMask(Field), FieldBits(Field, Value)};
}

// Word is the access width: UINT16 or UINT32.
template <typename Word>
__attribute__((always_inline)) inline void UpdateRegister(UINT32 Address, RegisterUpdate Update) {
  static_assert(sizeof(Word) == 2 || sizeof(Word) == 4);
  if constexpr (sizeof(Word) == 2) {
    PhysicalWrite16(Address, static_cast<UINT16>((PhysicalRead16(Address) & ~Update.Mask) | Update.Value));
  } else {
    PhysicalWrite32(Address, (PhysicalRead32(Address) & ~Update.Mask) | Update.Value);
  }
}
