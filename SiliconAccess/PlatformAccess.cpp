#include "PlatformAccess.h"

#include "PlatformPrimitives.h"

const PCD_PPI *LocateConfigStore() {
  const EFI_PEI_SERVICES **Services = GetPeiServices();
  if (Services == nullptr || *Services == nullptr) {
    return nullptr;
  }
  void *Ppi = nullptr;
  EFI_STATUS Status = (*Services)->LocatePpi(Services, &PcdPpiGuid, 0, nullptr, &Ppi);
  if (Status != EFI_SUCCESS) {
    return nullptr;
  }
  return static_cast<const PCD_PPI *>(Ppi);
}

UINT8 StoreGet8(UINTN Token) {
  const PCD_PPI *Store = LocateConfigStore();
  return Store == nullptr ? 0 : Store->Get8(Token);
}

UINT32 StoreGet64(UINTN Token) {
  const PCD_PPI *Store = LocateConfigStore();
  return Store == nullptr ? 0 : static_cast<UINT32>(Store->Get64(Token));
}

void *StoreGetPtr(UINTN Token) {
  const PCD_PPI *Store = LocateConfigStore();
  return Store == nullptr ? nullptr : Store->GetPtr(Token);
}

EFI_STATUS StoreSet8(UINTN Token, UINT8 Value) {
  const PCD_PPI *Store = LocateConfigStore();
  return Store == nullptr ? EFI_UNSUPPORTED : Store->Set8(Token, Value);
}

// Base of entry Segment when it lies within the first EntryCount entries; a base that
// 32-bit physical addresses cannot reach counts as absent.
static UINT32 EntryBase(const SegmentTableEntry *Entries, UINT32 EntryCount, UINT32 Segment) {
  if (Segment >= EntryCount || Entries[Segment].BaseHigh != 0) {
    return 0;
  }
  return Entries[Segment].BaseLow;
}

UINT32 ResolveSegmentBase(UINT32 Segment) {
  Segment &= 0xFFFF;
  const SegmentTable *Platform =
      static_cast<const SegmentTable *>(StoreGetPtr(TokenSegmentTable));
  UINT32 Base;
  if (Platform != nullptr && Platform->Header.Length != 0) {
    UINT32 Length = Platform->Header.Length;
    UINT32 Entries = Length < sizeof(SegmentTableHeader)
                         ? 0
                         : (Length - sizeof(SegmentTableHeader)) / sizeof(SegmentTableEntry);
    Base = EntryBase(Platform->Entry, Entries, Segment);
  } else {
    Base = EntryBase(&DefaultSegmentTable.Entry0, 1, Segment);
  }
  if (Base == 0) {
    Base = StoreGet64(TokenPcieBase);
  }
  return Base;
}

UINT32 ConfigSpaceAddress(UINT32 Segment, UINT32 Offset) {
  UINT32 Base = ResolveSegmentBase(Segment);
  if (Base == 0) {
    return 0;
  }
  return Base + (Offset & 0x0FFFFFFF);
}

UINT32 HubConfigPointer(UINT32 Function) {
  return ConfigSpaceAddress(0, (0xF8 | (Function & 7)) << 12);
}
