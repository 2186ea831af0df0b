#include "PadQueries.h"

#include "HubFields.h"
#include "Internal/RegisterKindFields.h"
#include "PlatformPrimitives.h"

// The row of the pad's group when the hub has a table and the group and pad number lie
// within it; NULL otherwise.
static const PadGroupRecord *PadGroupRow(UINT32 Group, UINT32 Pad) {
  UINT32 Count = 0;
  const PadGroupRecord *Table = GetPadGroupTable(&Count);
  if (Table == nullptr || Group >= Count || Pad >= Table[Group].PadCount) {
    return nullptr;
  }
  return &Table[Group];
}

EFI_STATUS GetPadOwnership(PadId Pad, UINT32 *Owner) {
  UINT32 N = PadNumber(Pad);
  const PadGroupRecord *Row = PadGroupRow(PadGroupIndex(Pad), N);
  if (Row == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  UINT32 Reg = PhysicalRead32(PortWindowAddress(
      Row->Port, RegisterBase(*Row, GroupRegister::PadOwnership) + PadDwordOffset(GroupRegister::PadOwnership, N)));
  *Owner = GetField(Reg, PadFieldOf<GroupRegister::PadOwnership>(N));
  return EFI_SUCCESS;
}

BOOLEAN IsPadConfigLocked(UINT32 Group, UINT32 Pad) {
  // The caller has fetched the table already; fetching it again would read the device
  // identifier again wherever the detection caches do not stick. The bound against the
  // constant table keeps any other caller safe without a hub access.
  if (Group >= PadGroupCount || Pad >= PadGroupTable[Group].PadCount) {
    return TRUE;
  }
  const PadGroupRecord *Row = &PadGroupTable[Group];
  // Dword 0 always: no group has more than 32 pads.
  UINT32 Reg = PhysicalRead32(PortWindowAddress(Row->Port, RegisterBase(*Row, GroupRegister::ConfigLock)));
  return GetField(Reg, PadFieldOf(GroupRegister::ConfigLock, Pad)) != 0;
}

EFI_STATUS GetPadInputState(PadId Pad, UINT32 *State) {
  if (!IsPadIdValid(Pad)) {
    return EFI_UNSUPPORTED;
  }
  UINT32 N = PadNumber(Pad);
  const PadGroupRecord *Row = PadGroupRow(PadGroupIndex(Pad), N);
  if (Row == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  UINT32 Owner = 0;
  if (GetPadOwnership(Pad, &Owner) == EFI_SUCCESS && Owner != 0) {
    return EFI_UNSUPPORTED;
  }
  *State = PhysicalRead32(PortWindowAddress(
               Row->Port, RegisterBase(*Row, GroupRegister::Dw0) + PadDwordOffset(GroupRegister::Dw0, N))) &
           FieldMask(PadInputState);
  return EFI_SUCCESS;
}

EFI_STATUS ReadGroupRegister(RegisterKind Kind, UINT32 Group, UINT32 DwordIndex, UINT32 *Value) {
  if (Kind > RegisterKindOutputLock) {
    return EFI_INVALID_PARAMETER;
  }
  Group &= 0xFF;
  UINT32 Count = 0;
  const PadGroupRecord *Table = GetPadGroupTable(&Count);
  if (Table == nullptr || Group >= Count) {
    return EFI_INVALID_PARAMETER;
  }
  const PadGroupRecord *Row = &Table[Group];
  UINT32 Offset = Row->*RegisterKindFields[Kind];
  if (Offset == NoRegister || Row->PadCount == 0 || DwordIndex > (Row->PadCount - 1) / PadsPerBitDword) {
    return EFI_INVALID_PARAMETER;
  }
  *Value = PhysicalRead32(PortWindowAddress(Row->Port, Offset + 4 * DwordIndex));
  return EFI_SUCCESS;
}
