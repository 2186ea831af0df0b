// Read-only GPIO pad queries. No operation here writes to the hardware, and every
// out-value is left untouched on failure.
#pragma once

#include "HubFamily.h"

// Selector of a group's 1-bit-per-pad registers: the first six kinds of GroupRegister,
// taken as a plain number so that callers may pass one.
typedef UINT32 RegisterKind;
constexpr RegisterKind RegisterKindHostOwnership = 0;
constexpr RegisterKind RegisterKindGpeEnable = 1;
constexpr RegisterKind RegisterKindSmiEnable = 2;
constexpr RegisterKind RegisterKindNmiEnable = 3;
constexpr RegisterKind RegisterKindConfigLock = 4;
constexpr RegisterKind RegisterKindOutputLock = 5;
static_assert(RegisterKindHostOwnership == static_cast<UINT32>(GroupRegister::HostOwnership) &&
              RegisterKindGpeEnable == static_cast<UINT32>(GroupRegister::GpeEnable) &&
              RegisterKindSmiEnable == static_cast<UINT32>(GroupRegister::SmiEnable) &&
              RegisterKindNmiEnable == static_cast<UINT32>(GroupRegister::NmiEnable) &&
              RegisterKindConfigLock == static_cast<UINT32>(GroupRegister::ConfigLock) &&
              RegisterKindOutputLock == static_cast<UINT32>(GroupRegister::OutputLock));

// Owner of a pad (0 = host, 1-3 = another agent), from its 4-bit ownership slot.
// The family tag is not examined.
// EFI_SUCCESS: *Owner set. EFI_INVALID_PARAMETER: no table, group or pad number out of
// range.
[[nodiscard]] EFI_STATUS GetPadOwnership(PadId Pad, UINT32 *Owner);

// Whether the pad's configuration-lock bit is set. The caller has found the hub's table
// and the pad within it; a group or pad outside the constant table still reports locked,
// without any access, so that nothing is written to such a pad.
BOOLEAN IsPadConfigLocked(UINT32 Group, UINT32 Pad);

// Input level of a pad: bit 1 of its DW0 in place, so 0 or 2.
// EFI_SUCCESS: *State set; also when the ownership query itself failed (the hub answered
// the detections differently): only an owner read as nonzero refuses the pad.
// EFI_UNSUPPORTED: wrong family tag, or the pad is owned by another agent.
// EFI_INVALID_PARAMETER: no table, group or pad number out of range.
[[nodiscard]] EFI_STATUS GetPadInputState(PadId Pad, UINT32 *State);

// Raw dword DwordIndex of the register that Kind selects in group Group (low 8 bits).
// EFI_SUCCESS: *Value set. EFI_INVALID_PARAMETER: unknown kind, no table, group out of
// range, the group lacks the register, or the index lies beyond the group's pads. No
// family or ownership test.
[[nodiscard]] EFI_STATUS ReadGroupRegister(RegisterKind Kind, UINT32 Group, UINT32 DwordIndex, UINT32 *Value);
