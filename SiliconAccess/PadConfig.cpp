#include "PadConfig.h"

#include "PlatformPrimitives.h"

namespace {

// One field part of a request: applied when any bit of Condition is set in its source
// dword; then the ValueWidth bits above the change flag go to Target bits at TargetShift.
struct FieldMapping {
  UINT8 SourceDword;
  UINT8 TargetDword;
  UINT32 Condition;
  UINT8 ValueShift;
  UINT8 ValueWidth;
  UINT8 TargetShift;
};

constexpr FieldMapping FieldMappings[] = {
    {0, 0, 0x0000000F, 1, 3, 10},   // mode                       -> DW0 12:10
    {0, 0, 0x000001C0, 7, 2, 8},    // receive/transmit disable   -> DW0 9:8
    {0, 0, 0x00000600, 10, 1, 23},  // receive inversion          -> DW0 23
    {0, 0, 0x00001800, 12, 1, 0},   // transmit state             -> DW0 0
    {0, 0, 0x0003E000, 14, 4, 17},  // interrupt routing          -> DW0 20:17
    {0, 0, 0x001C0000, 19, 2, 25},  // receive event trigger      -> DW0 26:25
    {0, 0, 0x00E00000, 22, 2, 30},  // pad reset configuration    -> DW0 31:30
    {1, 0, 0x00000018, 4, 1, 28},   // receive override           -> DW0 28
    {0, 1, 0x3E000000, 26, 4, 10},  // termination                -> DW1 13:10
    {0, 1, 0xC0000000, 31, 1, 25},  // tolerance                  -> DW1 25
};

constexpr UINT32 Ones(UINT32 Width) { return (1u << Width) - 1; }

struct DwordUpdate {
  UINT32 Mask;
  UINT32 Value;
};

struct ConfigUpdates {
  DwordUpdate Dw[2];
};

// Both configuration dwords' masks and values, formed in one pass before any access.
constexpr ConfigUpdates ConfigUpdate(UINT32 C, UINT32 D) {
  ConfigUpdates Updates = {};
  // Unrolled, so that a caller's constant request folds into constant masks and the
  // mapping table stays out of the image.
#pragma clang loop unroll(full)
  for (const FieldMapping &Field : FieldMappings) {
    UINT32 Source = Field.SourceDword == 0 ? C : D;
    if ((Source & Field.Condition) == 0) {
      continue;
    }
    DwordUpdate &Update = Updates.Dw[Field.TargetDword];
    Update.Mask |= Ones(Field.ValueWidth) << Field.TargetShift;
    Update.Value |= ((Source >> Field.ValueShift) & Ones(Field.ValueWidth)) << Field.TargetShift;
  }
  return Updates;
}

static_assert(ConfigUpdate(0xFFFFFFFF, 0xFFFFFFFF).Dw[0].Mask == 0xD69E1F01);
static_assert(ConfigUpdate(0xFFFFFFFF, 0xFFFFFFFF).Dw[0].Value == 0xD69E1F01);
static_assert(ConfigUpdate(0xFFFFFFFF, 0xFFFFFFFF).Dw[1].Mask == 0x02003C00);
static_assert(ConfigUpdate(0xFFFFFFFF, 0xFFFFFFFF).Dw[1].Value == 0x02003C00);
static_assert(ConfigUpdate(0x2F1, 0).Dw[0].Mask == 0x00801F00);
static_assert(ConfigUpdate(0x2F1, 0).Dw[0].Value == 0x00000100);

void UpdateRegister(UINT32 Address, DwordUpdate Update) {
  PhysicalWrite32(Address, (PhysicalRead32(Address) & ~Update.Mask) | Update.Value);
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
  if ((Pad >> 16) - 0x100 > 12) {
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
  UINT32 Dw0Address = PortWindowAddress(Row->Port, Row->PadConfigBase + 8 * N);
  UINT32 Dw1Address = PortWindowAddress(Row->Port, Row->PadConfigBase + 8 * N + 4);
  UpdateRegister(Dw0Address, Updates.Dw[0]);
  UpdateRegister(Dw1Address, Updates.Dw[1]);

  // Host ownership: bit 4 of the request clears the pad's bit, bit 5 sets it. GPE
  // enable: bit 13 clears, bit 16 sets.
  UINT32 Bit = N % 32;
  UpdateRegister(PortWindowAddress(Row->Port, Row->HostOwnershipReg),
                 {((C >> 4) & 1) << Bit, ((C >> 5) & 1) << Bit});
  UpdateRegister(PortWindowAddress(Row->Port, Row->GpeEnableReg),
                 {((C >> 13) & 1) << Bit, ((C >> 16) & 1) << Bit});

  if ((D & LockConfigRequest) == LockConfigRequest) {
    (void)LockPadRegister(RegisterKindConfigLock, Pad);
  }
  if ((D & LockOutputRequest) == LockOutputRequest) {
    (void)LockPadRegister(RegisterKindOutputLock, Pad);
  }
  return EFI_SUCCESS;
}
