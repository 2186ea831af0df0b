#include "PadArm.h"

#include "PlatformPrimitives.h"

static_assert(PortWindowAddress(PadGroupTable[ArmGroupRow].Port,
                                PadGroupTable[ArmGroupRow].NmiEnableReg) == 0xFDAE0174);

EFI_STATUS ArmGroupEvent(const UINT32 *Value) {
  UINT32 Count = 0;
  (void)GetPadGroupTable(&Count);
  if (!IsServerFamily()) {
    return EFI_UNSUPPORTED;
  }
  if (Count <= ArmGroupRow) {
    return EFI_INVALID_PARAMETER;
  }
  // A nonzero count comes only with this module's own constant PadGroupTable. Reading
  // row 3 from it by name lets the build fold the row into constants instead of carrying
  // all thirteen rows.
  const PadGroupRecord *Row = &PadGroupTable[ArmGroupRow];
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
