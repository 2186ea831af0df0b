// The hub's register fields: where each lies in its register, and the helpers that read
// and place a field's value. Every shift and mask of a hub register goes through these.
#pragma once

#include "PlatformTypes.h"

// A field: Width bits starting at bit Shift of its register.
struct HubField {
  UINT32 Shift;
  UINT32 Width;
};

// Always inlined: with a constant field each folds to one shift and mask, and an
// out-of-line copy would cost more flash than it saves. A field is 1 to 32 bits wide.
__attribute__((always_inline)) constexpr UINT32 FieldOnes(HubField Field) { return 0xFFFFFFFFu >> (32 - Field.Width); }
__attribute__((always_inline)) constexpr UINT32 FieldMask(HubField Field) { return FieldOnes(Field) << Field.Shift; }
// The field's value, moved down to bit 0.
__attribute__((always_inline)) constexpr UINT32 GetField(UINT32 Register, HubField Field) {
  return (Register >> Field.Shift) & FieldOnes(Field);
}
// The field's bits holding Value (excess bits dropped), every other bit clear.
__attribute__((always_inline)) constexpr UINT32 FieldBits(HubField Field, UINT32 Value) {
  return (Value & FieldOnes(Field)) << Field.Shift;
}
// Register with the field replaced by Value.
__attribute__((always_inline)) constexpr UINT32 SetField(UINT32 Register, HubField Field, UINT32 Value) {
  return (Register & ~FieldMask(Field)) | FieldBits(Field, Value);
}

// Pad configuration dword 0.
constexpr HubField PadTxState = {0, 1};            // transmit state (output level)
constexpr HubField PadInputState = {1, 1};         // receive state (input level), read-only
constexpr HubField PadRxTxDisable = {8, 2};        // bit 8 transmit disable, bit 9 receive disable
constexpr HubField PadMode = {10, 3};              // 0: GPIO, otherwise a native function
constexpr HubField PadInterruptRouting = {17, 4};  // bit 19 routes the pad to the GPE
constexpr HubField PadRxInvert = {23, 1};
constexpr HubField PadRxEvent = {25, 2};  // receive event configuration
constexpr HubField PadRxOverride = {28, 1};
constexpr HubField PadReset = {30, 2};  // pad reset configuration
// Pad configuration dword 1.
constexpr HubField PadTermination = {10, 4};
constexpr HubField PadTolerance = {25, 1};

// Sideband bridge status word (16 bits).
constexpr HubField SidebandBusyField = {0, 1};      // reads 1 while busy; writing 1 starts
constexpr HubField SidebandResponseField = {1, 2};  // 0 success
constexpr HubField SidebandCommandField = {7, 9};
// This system's lock command: 0x13 in bits 15:8, bit 7 clear.
constexpr UINT32 SidebandLockCommand = 0x13 << 1;
static_assert(FieldBits(SidebandCommandField, SidebandLockCommand) == 0x1300);

// Sideband bridge address word: the target port and the low 16 bits of the offset.
constexpr HubField SidebandAddressOffsetField = {0, 16};
constexpr HubField SidebandAddressPortField = {24, 8};

// Sideband bridge hide byte.
constexpr UINT8 SidebandShown = 0;
constexpr UINT8 SidebandHidden = 1;

// What an absent or hidden device's identifier registers read.
constexpr UINT16 AbsentDeviceId = 0xFFFF;
constexpr UINT16 AbsentVendorId = 0xFFFF;
