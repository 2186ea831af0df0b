// Hub family detection, the GPIO group table, and the hub's port register window.
#pragma once

#include "GroupRegisters.h"

typedef UINT32 PchFamily;
constexpr PchFamily PchFamilyServer = 1;
constexpr PchFamily PchFamilyLowPower = 2;
constexpr PchFamily PchFamilyUnknown = 3;  // every identifier no family below claims

// Device identification of the hub: bus 0, device 31, function 0, offset 2.
constexpr UINT32 HubDeviceIdOffset = 0x02;

// A pad: family tag in bits 31:24 (the family's PadTag below), group row in 23:16, pad
// number within the group in 15:0.
typedef UINT32 PadId;
constexpr UINT32 PadFamilyTag(PadId Pad) { return Pad >> 24; }
constexpr UINT32 PadGroupIndex(PadId Pad) { return (Pad >> 16) & 0xFF; }
constexpr UINT32 PadNumber(PadId Pad) { return Pad & 0xFFFF; }
constexpr PadId MakePadId(UINT32 Tag, UINT32 Group, UINT32 Pad) {
  return Tag << 24 | (Group & 0xFF) << 16 | (Pad & 0xFFFF);
}

// A hub port's private registers: PortWindowBase | port << 16 | 16-bit offset.
constexpr UINT32 PortWindowBase = 0xFD000000;
constexpr UINT32 PortWindowAddress(UINT32 Port, UINT32 Offset) {
  return PortWindowBase | ((Port & 0xFF) << 16) | (Offset & 0xFFFF);
}
static_assert(PortWindowAddress(0xAE, 0x174) == 0xFDAE0174);
// The window's last byte.
constexpr UINT32 PortWindowLast = PortWindowAddress(0xFF, 0xFFFF);

constexpr UINT32 PadGroupCount = 13;
// The server-family hub's thirteen GPIO groups; NA marks a register the group lacks.
#define NA NoRegister
inline constexpr PadGroupRecord PadGroupTable[PadGroupCount] = {
    // Port  Own    Host   IntSts IntEn  GpeSts GpeEn  SmiSts SmiEn  NmiSts NmiEn  CfgLck OutLck Config Pads
    {0xAF, 0x020, 0x080, 0x100, 0x110, 0x120, 0x130, NA, NA, NA, NA, 0x060, 0x064, 0x400, 24},
    {0xAF, 0x02C, 0x084, 0x104, 0x114, 0x124, 0x134, 0x144, 0x154, 0x164, 0x174, 0x068, 0x06C, 0x4C0, 24},
    {0xAE, 0x020, 0x080, 0x100, 0x110, 0x120, 0x130, 0x140, 0x150, 0x160, 0x170, 0x060, 0x064, 0x400, 24},
    {0xAE, 0x02C, 0x084, 0x104, 0x114, 0x124, 0x134, 0x144, 0x154, 0x164, 0x174, 0x068, 0x06C, 0x4C0, 24},
    {0xAE, 0x038, 0x088, 0x108, 0x114, 0x128, 0x138, 0x148, 0x158, 0x168, 0x178, 0x070, 0x074, 0x580, 13},
    {0xAF, 0x038, 0x088, 0x108, 0x118, 0x128, 0x138, NA, NA, NA, NA, 0x070, 0x074, 0x580, 24},
    {0x11, 0x020, 0x080, 0x100, 0x110, 0x120, 0x130, NA, NA, NA, NA, 0x060, 0x064, 0x400, 24},
    {0x11, 0x02C, 0x084, 0x104, 0x114, 0x124, 0x134, NA, NA, NA, NA, 0x068, 0x06C, 0x4C0, 24},
    {0xAC, 0x020, 0x080, 0x100, 0x110, 0x120, 0x130, 0x140, 0x150, 0x160, 0x170, 0x060, 0x064, 0x400, 11},
    {0xAB, 0x020, 0x080, 0x100, 0x110, 0x120, 0x130, NA, NA, NA, NA, 0x060, 0x064, 0x400, 24},
    {0xAB, 0x02C, 0x084, 0x104, 0x114, 0x124, 0x134, NA, NA, NA, NA, 0x068, 0x06C, 0x4C0, 11},
    {0x11, 0x038, 0x088, 0x108, 0x118, 0x124, 0x138, NA, NA, NA, NA, 0x070, 0x074, 0x580, 20},
    {0xAD, 0x020, 0x080, 0x100, 0x110, 0x120, 0x130, NA, NA, NA, NA, 0x060, 0x064, 0x400, 12},
};
#undef NA
static_assert(PadGroupTable[3].Port == 0xAE && PadGroupTable[3].NmiEnableReg == 0x174);
static_assert(PadGroupTable[6].Port == 0x11 && PadGroupTable[6].PadConfigBase == 0x400);

// Device identifiers of a family: those whose bits under Mask equal Value.
struct DeviceIdMatch {
  UINT16 Mask;
  UINT16 Value;
};

// A hub family: the value detection gives, the tag its pads carry, its device identifiers
// and its GPIO groups. The firmware's detection, the host's board model, its messages and
// the documentation's check all read these records; the images carry none of them, only
// the comparisons the detection folds them into.
struct HubFamilyRecord {
  PchFamily Family;
  UINT32 PadTag;     // bits 31:24 of the family's PadIds
  const char *Name;  // as the tools name it
  const DeviceIdMatch *Ids;
  UINT32 IdCount;
  const PadGroupRecord *Groups;  // nullptr: the family has no group table
  UINT32 GroupCount;
};

inline constexpr DeviceIdMatch ServerDeviceIds[] = {{0xFFF0, 0xA1C0}, {0xFFF0, 0xA240}};
inline constexpr DeviceIdMatch LowPowerDeviceIds[] = {{0xFFFF, 0x9D40}, {0xFFFF, 0x9D41}, {0xFFFF, 0x9D42},
                                                      {0xFFFF, 0x9D43}, {0xFFFF, 0x9D46}, {0xFFFF, 0x9D48}};

constexpr UINT32 HubFamilyCount = 2;
inline constexpr HubFamilyRecord HubFamilies[HubFamilyCount] = {
    {PchFamilyServer, 1, "server", ServerDeviceIds, 2, PadGroupTable, PadGroupCount},
    {PchFamilyLowPower, 2, "low-power", LowPowerDeviceIds, 6, nullptr, 0},
};
// What detection gives for an identifier no record claims.
inline constexpr HubFamilyRecord UnknownHubFamily = {PchFamilyUnknown, 0, "not recognised", nullptr, 0, nullptr, 0};

// The family whose group table the library hands out.
constexpr UINT32 ServerFamilyIndex = 0;
inline constexpr const HubFamilyRecord &ServerFamily = HubFamilies[ServerFamilyIndex];

constexpr bool FamiliesWellFormed() {
  UINT32 WithTable = 0;
  for (UINT32 I = 0; I < HubFamilyCount; ++I) {
    const HubFamilyRecord &F = HubFamilies[I];
    if (F.Family == PchFamilyUnknown || F.PadTag == 0 || F.PadTag > 0xFF) return false;
    if ((F.Groups == nullptr) != (F.GroupCount == 0)) return false;
    WithTable += F.Groups != nullptr ? 1 : 0;
    for (UINT32 J = 0; J < I; ++J) {
      if (HubFamilies[J].Family == F.Family || HubFamilies[J].PadTag == F.PadTag) return false;
    }
  }
  // The table cache says only whether the table applies: one family has one.
  return WithTable == 1 && ServerFamily.Groups != nullptr && ServerFamily.Family == PchFamilyServer;
}
static_assert(FamiliesWellFormed());

// Whether DeviceId is one of Family's identifiers. Unrolled over a constant record, so that
// the image holds the comparisons (the optimiser makes them a switch), never the record.
__attribute__((always_inline)) constexpr BOOLEAN IsFamilyDeviceId(const HubFamilyRecord &Family, UINT16 DeviceId) {
#pragma clang loop unroll(full)
  for (UINT32 I = 0; I < Family.IdCount; ++I) {
    if ((DeviceId & Family.Ids[I].Mask) == Family.Ids[I].Value) return TRUE;
  }
  return FALSE;
}

// The record of the family DeviceId belongs to; UnknownHubFamily when none claims it.
constexpr const HubFamilyRecord &HubFamilyOf(UINT16 DeviceId) {
  for (UINT32 I = 0; I < HubFamilyCount; ++I) {
    if (IsFamilyDeviceId(HubFamilies[I], DeviceId)) return HubFamilies[I];
  }
  return UnknownHubFamily;
}
// The independent copy: the identifiers' edges as the hardware documents them.
static_assert(HubFamilyOf(0xA1C5).Family == PchFamilyServer && HubFamilyOf(0xA24F).Family == PchFamilyServer);
static_assert(HubFamilyOf(0xA250).Family == PchFamilyUnknown && HubFamilyOf(0xA1BF).Family == PchFamilyUnknown);
static_assert(HubFamilyOf(0x9D46).Family == PchFamilyLowPower && HubFamilyOf(0x9D44).Family == PchFamilyUnknown);

// Family of the hub, from its device identifier. Remembered once recognised.
PchFamily GetPchFamily();

// The group table and its row count (13) on a server-family hub; NULL and 0 otherwise.
const PadGroupRecord *GetPadGroupTable(UINT32 *Count);

// Whether the pad's family tag matches the detected hub family. Group and pad number
// are checked by the operations that use them.
BOOLEAN IsPadIdValid(PadId Pad);

BOOLEAN IsServerFamily();
