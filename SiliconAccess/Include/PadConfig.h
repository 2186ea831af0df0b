// Pad configuration writer: applies a PadConfigRecord to one pad.
#pragma once

#include "HubFields.h"
#include "SidebandLock.h"

// A compact pad request. Every field carries a change flag in its lowest bit and the
// value in the bits above it, so a zero field leaves the hardware as it is. Callers clear
// the whole record before setting fields; Dword[2] is never read.
struct PadConfigRecord {
  UINT32 Dword[3];
};
static_assert(sizeof(PadConfigRecord) == 12);

// Request fields: Shift is the change flag, the Width - 1 bits above it the value. Each
// goes to the pad field of the same name (PadConfig.cpp maps them).
// Dword[0]:
constexpr HubField RequestMode = {0, 4};
constexpr HubField RequestHostOwner = {4, 2};  // bit 4 clears the host-ownership bit, bit 5 sets it
constexpr HubField RequestRxTxDisable = {6, 3};
constexpr HubField RequestRxInvert = {9, 2};
constexpr HubField RequestTxState = {11, 2};
constexpr HubField RequestInterruptRouting = {13, 5};  // also drives the GPE-enable bit, below
constexpr HubField RequestRxEvent = {18, 3};
constexpr HubField RequestReset = {21, 3};
constexpr HubField RequestTermination = {25, 5};
constexpr HubField RequestTolerance = {30, 2};
// Dword[1]:
constexpr HubField RequestLock = {0, 3};  // 0x3 config lock, 0x5 output lock, 0x7 both
constexpr HubField RequestRxOverride = {3, 2};

// The host-ownership bit: cleared by the request's bit 4, then set by its bit 5.
constexpr HubField RequestHostOwnershipClear = {4, 1};
constexpr HubField RequestHostOwnershipSet = {5, 1};
// The GPE-enable bit: cleared by the routing change flag, set by the routing value's GPE
// bit (pad routed to the GPE).
constexpr HubField RequestGpeEnableClear = {13, 1};
constexpr HubField RequestGpeEnableSet = {16, 1};

constexpr UINT32 LockConfigRequest = 0x3;
constexpr UINT32 LockOutputRequest = 0x5;

// The request bits that set Field to Value: the value above the change flag.
constexpr UINT32 RequestBits(HubField Field, UINT32 Value) { return FieldBits(Field, (Value << 1) | 1); }

// Rewrites the pad's DW0 and DW1, its host-ownership and GPE-enable bits, then requests
// the locks the record asks for (their outcome does not change the result).
// EFI_SUCCESS: written (also when a lock request failed).
// EFI_UNSUPPORTED: wrong family tag; owned by another agent; or the pad lies within the
// table but its owner could not be read (the hub answered the detections differently),
// so it may belong to another agent.
// EFI_INVALID_PARAMETER: group outside 0-12 (a constant bound), no table, group outside
// the table, pad number out of range.
// EFI_WRITE_PROTECTED: the pad's configuration is locked.
// Nothing is written on failure.
[[nodiscard]] EFI_STATUS SetPadConfig(PadId Pad, const PadConfigRecord *Config);
