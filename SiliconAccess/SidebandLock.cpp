#include "SidebandLock.h"

#include "PlatformAccess.h"
#include "PlatformPrimitives.h"

// Polls the status word until the busy bit clears, at most SidebandPollLimit reads.
static BOOLEAN WaitSidebandIdle(UINT32 Status, UINT16 *Last) {
  for (UINT32 Reads = 0; Reads < SidebandPollLimit; ++Reads) {
    UINT16 Word = PhysicalRead16(Status);
    if ((Word & SidebandBusy) == 0) {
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
  BOOLEAN Hidden = PhysicalRead16(Bridge + SidebandVendorIdReg) == 0xFFFF;
  if (Hidden) {
    PhysicalWrite8(Bridge + SidebandHideReg, 0);
  }

  EFI_STATUS Result = EFI_DEVICE_ERROR;
  UINT32 Status = Bridge + SidebandStatusReg;
  UINT16 Last = 0;
  if (WaitSidebandIdle(Status, &Last)) {
    *Response = SidebandResponsePending;
    PhysicalWrite32(Bridge + SidebandAddressReg,
                    (static_cast<UINT32>(Port) << 24) | static_cast<UINT32>(Offset & 0xFFFF));
    PhysicalWrite32(Bridge + SidebandExtAddressReg, static_cast<UINT32>(Offset >> 16));
    PhysicalWrite16(Status, static_cast<UINT16>((PhysicalRead16(Status) & SidebandKeptStatusBits) |
                                                SidebandLockCommand));
    PhysicalWrite16(Bridge + SidebandRoutingReg, SidebandRouting);
    PhysicalWrite32(Bridge + SidebandDataReg, Data);
    PhysicalWrite16(Status, static_cast<UINT16>(PhysicalRead16(Status) | SidebandBusy));
    if (WaitSidebandIdle(Status, &Last)) {
      *Response = static_cast<UINT8>((Last >> 1) & 0x3);
      if (*Response == 0) {
        Result = EFI_SUCCESS;
      }
    }
  }

  if (Hidden) {
    PhysicalWrite8(Bridge + SidebandHideReg, 1);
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
  UINT32 Offset = Kind == RegisterKindConfigLock ? Row->ConfigLockReg : Row->OutputLockReg;
  if (Offset == NoRegister || N >= Row->PadCount) {
    return EFI_INVALID_PARAMETER;
  }
  // A failed read leaves Current 0: the message then sets this pad's bit alone.
  (void)ReadGroupRegister(Kind, Group, N / 32, &Current);
  UINT8 Response = 0;
  return SidebandLockWrite(static_cast<UINT8>(Row->Port), Offset + 4 * (N / 32),
                           Current | (1u << (N % 32)), &Response);
}
