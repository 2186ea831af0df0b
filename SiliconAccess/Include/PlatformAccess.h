// Platform access: the configuration store, reached through the PEI services table, and
// the location of PCI Express configuration space.
#pragma once

#include "PlatformTypes.h"
#include "StoreTokenNumbers.h"

// Configuration-store tokens: the numbers the images are built with. A platform build
// may patch other numbers into an image's StoreTokenNumbers record; the library and the
// modules call the store with the record's numbers (BoardIdToken() and the others).
constexpr UINTN TokenPcieBase = 0x05;      // UINT64; configuration base of last resort
constexpr UINTN TokenSegmentTable = 0x06;  // pointer to the platform SegmentTable
constexpr UINTN TokenBoardId = 0x7D;       // UINT8; 0 until a module has determined it

// Segment table, the layout behind TokenSegmentTable and of the built-in default. The
// 64-bit base is held as two halves so that the record needs only 4-byte alignment.
struct SegmentTableHeader {
  UINT8 Signature[4];  // "MCFG", not examined
  UINT32 Length;       // 16 + 16 * entries; 0 marks a platform table as absent
  UINT8 Reserved[8];
};

struct SegmentTableEntry {
  UINT32 BaseLow;
  UINT32 BaseHigh;
  UINT16 Segment;  // not examined: entries are found by position
  UINT8 StartBus;
  UINT8 EndBus;
  UINT32 Reserved;
};

// The header; Header.Length tells how many entries follow it.
struct SegmentTable {
  SegmentTableHeader Header;
};
static_assert(sizeof(SegmentTableHeader) == 16 && sizeof(SegmentTableEntry) == 16);
static_assert(offsetof(SegmentTableHeader, Length) == 4);

// The Length of a table of Entries entries: the header and the entries.
constexpr UINT32 SegmentTableLength(UINT32 Entries) {
  return sizeof(SegmentTableHeader) + sizeof(SegmentTableEntry) * Entries;
}

// The default table announces eight entries but holds a real one for segment 0 only.
struct DefaultSegmentTableLayout {
  SegmentTableHeader Header;
  SegmentTableEntry Entry0;
  UINT8 Tail[12];
};
static_assert(sizeof(DefaultSegmentTableLayout) == 44);

inline constexpr DefaultSegmentTableLayout DefaultSegmentTable = {
    {{'M', 'C', 'F', 'G'}, 0x90, {0x01, 0x08, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00}},
    {0x80000000, 0x00000000, 0x0000, 0x00, 0xFF, 0x00000000},
    {}};

// The token numbers this image calls the store with, each loaded from the binding's
// StoreTokenNumbers record (the image's own constant data in the IA32 binding).
UINTN BoardIdToken();
UINTN PcieBaseToken();
UINTN SegmentTableToken();

// The configuration-store PPI, located afresh through the PEI services table; NULL when
// there is no services table or no such PPI.
const PCD_PPI *LocateConfigStore();

// Each locates the store afresh and calls its member once. Without a store the reads
// give 0 (NULL for StoreGetPtr) and StoreSet8 gives EFI_UNSUPPORTED.
UINT8 StoreGet8(UINTN Token);
UINT32 StoreGet64(UINTN Token);  // the low 32 bits; the high half is dropped
void *StoreGetPtr(UINTN Token);
EFI_STATUS StoreSet8(UINTN Token, UINT8 Value);

// Base of the configuration space of a segment (its low 16 bits): the platform table
// (SegmentTableToken()) when there is one (not null, Length not 0), else the default
// table; a base of 0 from either falls back to PcieBaseToken(). An entry outside its table, or a base at or above 4
// GiB, counts as 0. The default table gives segment 0 a base (0x80000000), so without a platform table segment 0 never
// reads TokenPcieBase. Returns 0 when there is no configuration space at all.
UINT32 ResolveSegmentBase(UINT32 Segment);

// Physical address of an enhanced-configuration offset (bus 27:20, device 19:15,
// function 14:12, register 11:0; bits 31:28 ignored), or 0 when the segment has no
// configuration space.
UINT32 ConfigSpaceAddress(UINT32 Segment, UINT32 Offset);

// The hub's functions: bus 0, device 31, function (Function & 7), as an enhanced-
// configuration offset (device in bits 19:15, function in 14:12).
constexpr UINT32 HubDeviceNumber = 31;
constexpr UINT32 HubConfigOffset(UINT32 Function) { return (HubDeviceNumber << 15) | ((Function & 7) << 12); }
static_assert(HubConfigOffset(1) == 0xF9000);

// Configuration space of bus 0, device 31, function (Function & 7) of segment 0, or 0.
UINT32 HubConfigPointer(UINT32 Function);
