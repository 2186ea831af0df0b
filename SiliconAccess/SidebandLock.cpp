#include "SidebandLock.h"

#include "Internal/RegisterKindFields.h"
#include "Internal/RegisterUpdate.h"
#include "PlatformAccess.h"

// Test builds of the library (the fuzz targets, a test module) may lower the limit, so
// that a bridge that never clears stays cheap; nothing may raise it.
#ifdef SIDEBAND_POLL_LIMIT_OVERRIDE
constexpr UINT32 SidebandPollLimit = SIDEBAND_POLL_LIMIT_OVERRIDE;
static_assert(SidebandPollLimit > 0 && SidebandPollLimit < SidebandHardwarePollLimit,
              "the override only lowers the hardware's poll limit");
#else
constexpr UINT32 SidebandPollLimit = SidebandHardwarePollLimit;
#endif

// Polls the status word until the busy bit clears, at most SidebandPollLimit reads.
static BOOLEAN WaitSidebandIdle(UINT32 Status, UINT16 *Last) {
  for (UINT32 Reads = 0; Reads < SidebandPollLimit; ++Reads) {
    UINT16 Word = PhysicalRead16(Status);
    if (GetField(Word, SidebandBusyField) == 0) {
      *Last = Word;
      return TRUE;
    }
  }
  return FALSE;
}

EFI_STATUS SidebandLockWrite(UINT8 Port, UINT64 Offset, UINT32 Data, UINT8 *Response) {
  UINT32 Bridge = HubConfigPointer(1);
  if (Bridge == 0) {
    return EFI_DEVICE_ERROR;
  }
  BOOLEAN Hidden = PhysicalRead16(Bridge + SidebandVendorIdReg) == AbsentVendorId;
  if (Hidden) {
    PhysicalWrite8(Bridge + SidebandHideReg, SidebandShown);
  }

  EFI_STATUS Result = EFI_DEVICE_ERROR;
  UINT32 Status = Bridge + SidebandStatusReg;
  UINT16 Last = 0;
  if (WaitSidebandIdle(Status, &Last)) {
    *Response = SidebandResponsePending;
    PhysicalWrite32(
        Bridge + SidebandAddressReg,
        FieldBits(SidebandAddressPortField, Port) | FieldBits(SidebandAddressOffsetField, static_cast<UINT32>(Offset)));
    // The extended address register takes the offset bits above the address word's.
    PhysicalWrite32(Bridge + SidebandExtAddressReg, static_cast<UINT32>(Offset >> SidebandAddressOffsetField.Width));
    UpdateRegister<UINT16>(Status, FieldUpdate(SidebandCommandField, SidebandLockCommand));
    PhysicalWrite16(Bridge + SidebandRoutingReg, SidebandRouting);
    PhysicalWrite32(Bridge + SidebandDataReg, Data);
    UpdateRegister<UINT16>(Status, FieldUpdate(SidebandBusyField, 1));
    if (WaitSidebandIdle(Status, &Last)) {
      *Response = static_cast<UINT8>(GetField(Last, SidebandResponseField));
      if (*Response == 0) {
        Result = EFI_SUCCESS;
      }
    }
  }

  if (Hidden) {
    PhysicalWrite8(Bridge + SidebandHideReg, SidebandHidden);
  }
  return Result;
}

EFI_STATUS LockPadRegister(RegisterKind Kind, PadId Pad) {
  if (Kind != RegisterKindConfigLock && Kind != RegisterKindOutputLock) {
    return EFI_INVALID_PARAMETER;
  }
  UINT32 Current = 0;
  UINT32 Count = 0;
  const PadGroupRecord *Table = GetPadGroupTable(&Count);
  UINT32 Group = PadGroupIndex(Pad);
  UINT32 N = PadNumber(Pad);
  if (!IsPadIdValid(Pad)) {
    return EFI_UNSUPPORTED;
  }
  if (Table == nullptr || Group >= Count) {
    return EFI_INVALID_PARAMETER;
  }
  const PadGroupRecord *Row = &Table[Group];
  UINT32 Offset = Row->*RegisterKindFields[Kind];
  if (Offset == NoRegister || N >= Row->PadCount) {
    return EFI_INVALID_PARAMETER;
  }
  // A failed read leaves Current 0: the message then sets this pad's bit alone.
  (void)ReadGroupRegister(Kind, Group, N / PadsPerBitDword, &Current);
  UINT8 Response = 0;
  return SidebandLockWrite(static_cast<UINT8>(Row->Port), Offset + PadBitDwordOffset(N),
                           SetField(Current, PadBitField(N), 1), &Response);
}
