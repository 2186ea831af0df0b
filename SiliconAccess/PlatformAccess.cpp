#include "PlatformAccess.h"

#include "PlatformPrimitives.h"
#include "StoreTokenRecord.h"

UINTN BoardIdToken() { return ImageStoreTokens.BoardId; }
UINTN PcieBaseToken() { return ImageStoreTokens.PcieBase; }
UINTN SegmentTableToken() { return ImageStoreTokens.SegmentTable; }

// The lookup, written once and inlined into the segment-table lookup that every hub
// detection makes, so that the most frequent store call costs no extra call level (in
// instructions or stack); the other store calls share LocateConfigStore.
__attribute__((always_inline)) static inline const PCD_PPI *FindConfigStore() {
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

const PCD_PPI *LocateConfigStore() { return FindConfigStore(); }

UINT8 StoreGet8(UINTN Token) {
  const PCD_PPI *Store = LocateConfigStore();
  return Store == nullptr ? 0 : Store->Get8(Token);
}

UINT32 StoreGet64(UINTN Token) {
  const PCD_PPI *Store = LocateConfigStore();
  return Store == nullptr ? 0 : static_cast<UINT32>(Store->Get64(Token));
}

void *StoreGetPtr(UINTN Token) {
  const PCD_PPI *Store = FindConfigStore();
  return Store == nullptr ? nullptr : Store->GetPtr(Token);
}

EFI_STATUS StoreSet8(UINTN Token, UINT8 Value) {
  const PCD_PPI *Store = LocateConfigStore();
  return Store == nullptr ? EFI_UNSUPPORTED : Store->Set8(Token, Value);
}

// Base of the platform table's entry for Segment, or 0 when the table's Length does not
// reach that entry; a base that 32-bit physical addresses cannot reach counts as absent.
static UINT32 PlatformEntryBase(const SegmentTable *Table, UINT32 Segment) {
  if (Table->Header.Length < SegmentTableLength(Segment + 1)) {
    return 0;
  }
  // Found by position from the start of the table, which Length says holds the entry.
  const SegmentTableEntry &Entry = reinterpret_cast<const SegmentTableEntry *>(reinterpret_cast<const UINT8 *>(Table) +
                                                                               sizeof(SegmentTableHeader))[Segment];
  return Entry.BaseHigh != 0 ? 0 : Entry.BaseLow;
}

// The default table holds a real entry for segment 0 only. Taken as a constant, so that
// the build knows the default path's base and tests nothing of it at run time.
constexpr UINT32 DefaultEntryBase(UINT32 Segment) {
  return Segment == 0 && DefaultSegmentTable.Entry0.BaseHigh == 0 ? DefaultSegmentTable.Entry0.BaseLow : 0;
}
static_assert(DefaultEntryBase(0) == 0x80000000 && DefaultEntryBase(1) == 0);

UINT32 ResolveSegmentBase(UINT32 Segment) {
  Segment &= 0xFFFF;
  const SegmentTable *Platform = static_cast<const SegmentTable *>(StoreGetPtr(SegmentTableToken()));
  UINT32 Base = Platform != nullptr && Platform->Header.Length != 0 ? PlatformEntryBase(Platform, Segment)
                                                                    : DefaultEntryBase(Segment);
  if (Base == 0) {
    Base = StoreGet64(PcieBaseToken());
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

UINT32 HubConfigPointer(UINT32 Function) { return ConfigSpaceAddress(0, HubConfigOffset(Function)); }
