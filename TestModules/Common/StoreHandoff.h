// Test-only: what the store wrapper leaves for the restorer, and the PEI declarations the
// two need beyond the library's (installing and replacing a PPI, the whole store table).
#pragma once

#include "PlatformTypes.h"

// The library treats a PPI descriptor as opaque; these modules build their own.
struct EFI_PEI_PPI_DESCRIPTOR {
  UINTN Flags;
  const EFI_GUID *Guid;
  const void *Ppi;
};
#if defined(__i386__)
static_assert(sizeof(EFI_PEI_PPI_DESCRIPTOR) == 12);
#endif

// A PPI and the last entry of its list.
constexpr UINTN PpiDescriptorSingle = 0x80000010;

typedef EFI_STATUS(EFIAPI *EFI_PEI_INSTALL_PPI)(const EFI_PEI_SERVICES **PeiServices,
                                                const EFI_PEI_PPI_DESCRIPTOR *PpiList);
typedef EFI_STATUS(EFIAPI *EFI_PEI_REINSTALL_PPI)(const EFI_PEI_SERVICES **PeiServices,
                                                  const EFI_PEI_PPI_DESCRIPTOR *OldPpi,
                                                  const EFI_PEI_PPI_DESCRIPTOR *NewPpi);

// The store PPI has 31 members; the library's PCD_PPI declares the first 16.
constexpr UINT32 StoreMemberCount = 31;
struct StoreTable {
  PCD_PPI Head;
  void *Tail[StoreMemberCount - sizeof(PCD_PPI) / sizeof(void *)];
};
static_assert(sizeof(PCD_PPI) == 16 * sizeof(void *));
static_assert(sizeof(StoreTable) == StoreMemberCount * sizeof(void *));
#if defined(__i386__)
static_assert(sizeof(StoreTable) == 124);
#endif

// Installed by the wrapper under StoreHandoffGuid: the store it replaced.
struct StoreHandoff {
  EFI_PEI_PPI_DESCRIPTOR *OriginalDescriptor;
  const StoreTable *OriginalStore;
};

// 5E1A7C3B-2D4F-4B8E-9A61-0C3F7D2E5B94, a name of this test's own.
inline constexpr EFI_GUID StoreHandoffGuid = {
    0x5E1A7C3B, 0x2D4F, 0x4B8E, {0x9A, 0x61, 0x0C, 0x3F, 0x7D, 0x2E, 0x5B, 0x94}};
