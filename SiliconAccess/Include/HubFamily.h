// Hub family detection, the GPIO group table, and the hub's port register window.
#pragma once

#include "GroupRegisters.h"

typedef UINT32 PchFamily;
constexpr PchFamily PchFamilyServer = 1;
constexpr PchFamily PchFamilyLowPower = 2;
constexpr PchFamily PchFamilyUnknown = 3;

// Device identification of the hub: bus 0, device 31, function 0, offset 2.
constexpr UINT32 HubDeviceIdOffset = 0x02;

// A pad: family tag in bits 31:24 (1 server, 2 low-power), group row in 23:16, pad
// number within the group in 15:0.
typedef UINT32 PadId;
constexpr UINT32 PadFamilyTag(PadId Pad) { return Pad >> 24; }
constexpr UINT32 PadGroupIndex(PadId Pad) { return (Pad >> 16) & 0xFF; }
constexpr UINT32 PadNumber(PadId Pad) { return Pad & 0xFFFF; }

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
    {0xAF, 0x020, 0x080, 0x100, 0x110, 0x120, 0x130, NA,    NA,    NA,    NA,    0x060, 0x064, 0x400, 24},
    {0xAF, 0x02C, 0x084, 0x104, 0x114, 0x124, 0x134, 0x144, 0x154, 0x164, 0x174, 0x068, 0x06C, 0x4C0, 24},
    {0xAE, 0x020, 0x080, 0x100, 0x110, 0x120, 0x130, 0x140, 0x150, 0x160, 0x170, 0x060, 0x064, 0x400, 24},
    {0xAE, 0x02C, 0x084, 0x104, 0x114, 0x124, 0x134, 0x144, 0x154, 0x164, 0x174, 0x068, 0x06C, 0x4C0, 24},
    {0xAE, 0x038, 0x088, 0x108, 0x114, 0x128, 0x138, 0x148, 0x158, 0x168, 0x178, 0x070, 0x074, 0x580, 13},
    {0xAF, 0x038, 0x088, 0x108, 0x118, 0x128, 0x138, NA,    NA,    NA,    NA,    0x070, 0x074, 0x580, 24},
    {0x11, 0x020, 0x080, 0x100, 0x110, 0x120, 0x130, NA,    NA,    NA,    NA,    0x060, 0x064, 0x400, 24},
    {0x11, 0x02C, 0x084, 0x104, 0x114, 0x124, 0x134, NA,    NA,    NA,    NA,    0x068, 0x06C, 0x4C0, 24},
    {0xAC, 0x020, 0x080, 0x100, 0x110, 0x120, 0x130, 0x140, 0x150, 0x160, 0x170, 0x060, 0x064, 0x400, 11},
    {0xAB, 0x020, 0x080, 0x100, 0x110, 0x120, 0x130, NA,    NA,    NA,    NA,    0x060, 0x064, 0x400, 24},
    {0xAB, 0x02C, 0x084, 0x104, 0x114, 0x124, 0x134, NA,    NA,    NA,    NA,    0x068, 0x06C, 0x4C0, 11},
    {0x11, 0x038, 0x088, 0x108, 0x118, 0x124, 0x138, NA,    NA,    NA,    NA,    0x070, 0x074, 0x580, 20},
    {0xAD, 0x020, 0x080, 0x100, 0x110, 0x120, 0x130, NA,    NA,    NA,    NA,    0x060, 0x064, 0x400, 12},
};
#undef NA
static_assert(PadGroupTable[3].Port == 0xAE && PadGroupTable[3].NmiEnableReg == 0x174);
static_assert(PadGroupTable[6].Port == 0x11 && PadGroupTable[6].PadConfigBase == 0x400);

// Family of the hub, from its device identifier. Remembered once recognised.
PchFamily GetPchFamily();

// The group table and its row count (13) on a server-family hub; NULL and 0 otherwise.
const PadGroupRecord *GetPadGroupTable(UINT32 *Count);

// Whether the pad's family tag matches the detected hub family. Group and pad number
// are checked by the operations that use them.
BOOLEAN IsPadIdValid(PadId Pad);

BOOLEAN IsServerFamily();
