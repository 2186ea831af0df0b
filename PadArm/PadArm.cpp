#include "PadArm.h"

#include "Internal/RegisterUpdate.h"

static_assert(PortWindowAddress(PadGroupTable[ArmGroupRow].Port,
                                PadRegisterOffset(PadGroupTable[ArmGroupRow], GroupRegister::NmiEnable, ArmPad)) ==
              0xFDAE0174);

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
  UINT32 Offset = PadRegisterOffset(*Row, GroupRegister::NmiEnable, ArmPad);
  if (Offset == NoRegister || Row->PadCount == 0) {
    return EFI_INVALID_PARAMETER;
  }
  // One dword covers the group's pads.
  UpdateRegister<UINT32>(PortWindowAddress(Row->Port, Offset),
                         FieldUpdate(PadFieldOf(GroupRegister::NmiEnable, ArmPad), *Value));
  return EFI_SUCCESS;
}

EFI_STATUS RunPadArm() {
  const UINT32 Arm = 1;
  (void)ArmGroupEvent(&Arm);
  return EFI_SUCCESS;
}
