#include "PadArm.h"

#include "PlatformPrimitives.h"

static_assert(PortWindowAddress(PadGroupTable[ArmGroupRow].Port,
                                PadGroupTable[ArmGroupRow].NmiEnableReg) == 0xFDAE0174);

EFI_STATUS ArmGroupEvent(const UINT32 *Value) {
  UINT32 Count = 0;
  const PadGroupRecord *Table = GetPadGroupTable(&Count);
  if (!IsServerFamily()) {
    return EFI_UNSUPPORTED;
  }
  // The table handed out is this module's own constant PadGroupTable or none; saying so
  // lets the build fold row 3 into constants instead of carrying all thirteen rows.
  if (Table != PadGroupTable || Count <= ArmGroupRow) {
    return EFI_INVALID_PARAMETER;
  }
  const PadGroupRecord *Row = &Table[ArmGroupRow];
  if (Row->NmiEnableReg == NoRegister || Row->PadCount == 0) {
    return EFI_INVALID_PARAMETER;
  }
  // One dword covers the group's pads; pad 0 is bit 0.
  UINT32 Address = PortWindowAddress(Row->Port, Row->NmiEnableReg);
  PhysicalWrite32(Address, (PhysicalRead32(Address) & ~1u) | (*Value & 1));
  return EFI_SUCCESS;
}

extern "C" EFI_STATUS EFIAPI _ModuleEntryPoint(EFI_PEI_FILE_HANDLE, const EFI_PEI_SERVICES **) {
  const UINT32 Arm = 1;
  (void)ArmGroupEvent(&Arm);
  return EFI_SUCCESS;
}
