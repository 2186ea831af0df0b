#include "PadConfig.h"

#include "Internal/RegisterUpdate.h"

namespace {

// One field part of a request: applied when any bit of the request field (flag or value)
// is set in its source dword; then its value goes to the target field.
struct FieldMapping {
  UINT8 SourceDword;
  HubField Request;
  UINT8 TargetDword;
  HubField Target;
};

constexpr FieldMapping FieldMappings[] = {
    {0, RequestMode, 0, PadMode},
    {0, RequestRxTxDisable, 0, PadRxTxDisable},
    {0, RequestRxInvert, 0, PadRxInvert},
    {0, RequestTxState, 0, PadTxState},
    {0, RequestInterruptRouting, 0, PadInterruptRouting},
    {0, RequestRxEvent, 0, PadRxEvent},
    {0, RequestReset, 0, PadReset},
    {1, RequestRxOverride, 0, PadRxOverride},
    {0, RequestTermination, 1, PadTermination},
    {0, RequestTolerance, 1, PadTolerance},
};

// Each request field is its change flag and exactly its target's value bits.
constexpr bool WidthsAgree() {
  for (const FieldMapping &Field : FieldMappings) {
    if (Field.Request.Width != Field.Target.Width + 1) return false;
  }
  return true;
}
static_assert(WidthsAgree());

struct ConfigUpdates {
  RegisterUpdate Dw[2];
};

// Both configuration dwords' masks and values, formed in one pass before any access.
constexpr ConfigUpdates ConfigUpdate(UINT32 C, UINT32 D) {
  ConfigUpdates Updates = {};
  // Unrolled, so that a caller's constant request folds into constant masks and the
  // mapping table stays out of the image.
#pragma clang loop unroll(full)
  for (const FieldMapping &Field : FieldMappings) {
    UINT32 Source = Field.SourceDword == 0 ? C : D;
    if ((Source & FieldMask(Field.Request)) == 0) {
      continue;
    }
    RegisterUpdate &Update = Updates.Dw[Field.TargetDword];
    Update.Mask |= FieldMask(Field.Target);
    Update.Value |= FieldBits(Field.Target, GetField(Source, Field.Request) >> 1);
  }
  return Updates;
}

// The independent copy: these figures are the hardware's, stated as literals.
static_assert(ConfigUpdate(0xFFFFFFFF, 0xFFFFFFFF).Dw[0].Mask == 0xD69E1F01);
static_assert(ConfigUpdate(0xFFFFFFFF, 0xFFFFFFFF).Dw[0].Value == 0xD69E1F01);
static_assert(ConfigUpdate(0xFFFFFFFF, 0xFFFFFFFF).Dw[1].Mask == 0x02003C00);
static_assert(ConfigUpdate(0xFFFFFFFF, 0xFFFFFFFF).Dw[1].Value == 0x02003C00);
static_assert(ConfigUpdate(0x2F1, 0).Dw[0].Mask == 0x00801F00);
static_assert(ConfigUpdate(0x2F1, 0).Dw[0].Value == 0x00000100);

// A one-bit-per-pad register's update: the pad's bit cleared when the request's Clear
// bit is set, then set when its Set bit is.
__attribute__((always_inline)) constexpr RegisterUpdate PadBitUpdate(UINT32 C, GroupRegister Kind, HubField Clear,
                                                                     HubField Set, UINT32 Pad) {
  return {FieldBits(PadFieldOf(Kind, Pad), GetField(C, Clear)), FieldBits(PadFieldOf(Kind, Pad), GetField(C, Set))};
}

}  // namespace

EFI_STATUS SetPadConfig(PadId Pad, const PadConfigRecord *Config) {
  UINT32 Count = 0;
  const PadGroupRecord *Table = GetPadGroupTable(&Count);
  if (!IsPadIdValid(Pad)) {
    return EFI_UNSUPPORTED;
  }
  // A failed query leaves Owner 0; the range checks below then reject the pad.
  UINT32 Owner = 0;
  EFI_STATUS OwnerStatus = GetPadOwnership(Pad, &Owner);
  if (Owner != 0) {
    return EFI_UNSUPPORTED;
  }
  UINT32 Group = PadGroupIndex(Pad);
  UINT32 N = PadNumber(Pad);
  // Tag and group together: 0x0100-0x010C, a constant bound rather than the row count.
  if ((Pad >> 16) - (ServerFamily.PadTag << 8) > ServerFamily.GroupCount - 1) {
    return EFI_INVALID_PARAMETER;
  }
  // The detections read the device identifier separately, so the table may be missing
  // even on a pad that passed the family test.
  if (Table == nullptr || Group >= Count || N >= Table[Group].PadCount) {
    return EFI_INVALID_PARAMETER;
  }
  // A pad within the table whose owner could not be read (the hub answered the
  // detections differently) may belong to another agent: it is not written.
  if (OwnerStatus != EFI_SUCCESS) {
    return EFI_UNSUPPORTED;
  }
  if (IsPadConfigLocked(Group, N)) {
    return EFI_WRITE_PROTECTED;
  }

  const PadGroupRecord *Row = &Table[Group];
  UINT32 C = Config->Dword[0];
  UINT32 D = Config->Dword[1];
  ConfigUpdates Updates = ConfigUpdate(C, D);
  UINT32 Dw0Address =
      PortWindowAddress(Row->Port, RegisterBase(*Row, GroupRegister::Dw0) + PadDwordOffset(GroupRegister::Dw0, N));
  UINT32 Dw1Address =
      PortWindowAddress(Row->Port, RegisterBase(*Row, GroupRegister::Dw1) + PadDwordOffset(GroupRegister::Dw1, N));
  UpdateRegister<UINT32>(Dw0Address, Updates.Dw[0]);
  UpdateRegister<UINT32>(Dw1Address, Updates.Dw[1]);

  // Dword 0 of each: no group has more than 32 pads.
  UpdateRegister<UINT32>(
      PortWindowAddress(Row->Port, RegisterBase(*Row, GroupRegister::HostOwnership)),
      PadBitUpdate(C, GroupRegister::HostOwnership, RequestHostOwnershipClear, RequestHostOwnershipSet, N));
  UpdateRegister<UINT32>(PortWindowAddress(Row->Port, RegisterBase(*Row, GroupRegister::GpeEnable)),
                         PadBitUpdate(C, GroupRegister::GpeEnable, RequestGpeEnableClear, RequestGpeEnableSet, N));

  UINT32 Locks = GetField(D, RequestLock);
  if ((Locks & LockConfigRequest) == LockConfigRequest) {
    (void)LockPadRegister(RegisterKindConfigLock, Pad);
  }
  if ((Locks & LockOutputRequest) == LockOutputRequest) {
    (void)LockPadRegister(RegisterKindOutputLock, Pad);
  }
  return EFI_SUCCESS;
}
