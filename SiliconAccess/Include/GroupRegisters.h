// The registers of a GPIO group: one descriptor per kind saying where a pad's bits lie
// and how software writes the register, and the record of one group's offsets. The
// firmware's pad operations and the host's hub model both locate a pad's register here.
#pragma once

#include "HubFields.h"

// The kinds of a group's registers. The first six are the kinds ReadGroupRegister and
// LockPadRegister take, numbered as their callers pass them.
enum class GroupRegister : UINT32 {
  HostOwnership = 0,
  GpeEnable = 1,
  SmiEnable = 2,
  NmiEnable = 3,
  ConfigLock = 4,
  OutputLock = 5,
  PadOwnership = 6,
  InterruptStatus = 7,
  InterruptEnable = 8,
  GpeStatus = 9,
  SmiStatus = 10,
  NmiStatus = 11,
  Dw0 = 12,  // pad configuration dword 0
  Dw1 = 13,  // pad configuration dword 1, 4 bytes after the pad's DW0
};
constexpr UINT32 GroupRegisterCount = 14;
// A group's record holds one offset per kind but DW1, which follows DW0.
constexpr UINT32 GroupOffsetCount = 13;

// How software changes a register.
enum class RegisterWriter : UINT32 {
  PortWindow,       // read and written through the port window
  SidebandMessage,  // read through the port window; written only by sideband message
  Never,            // read only
  Untouched,        // status and interrupt registers no operation of the system reaches
};

struct GroupRegisterDescriptor {
  const char *Name;         // as board files and reports name it
  const char *Description;  // as messages name it
  UINT32 OffsetIndex;       // the group record's offset this register starts at
  UINT32 OffsetDelta;       // bytes after that offset
  UINT32 PadsPerDword;      // 32: a bit per pad; 8: a 4-bit slot per pad; 1: one pad
  UINT32 DwordStride;       // bytes from the register's dword for one pad set to the next
  HubField Field;           // the pad's field within its slot
  RegisterWriter Writer;
};

constexpr UINT32 PadsPerBitDword = 32;
constexpr HubField PadBit = {0, 1};
constexpr HubField PadOwner = {0, 2};       // 0 host, 1-3 another agent
constexpr HubField WholeDword = {0, 32};

// Indexed by GroupRegister.
inline constexpr GroupRegisterDescriptor GroupRegisterDescriptors[GroupRegisterCount] = {
    {"HostOwnership", "host ownership", 0, 0, PadsPerBitDword, 4, PadBit, RegisterWriter::PortWindow},
    {"GpeEnable", "GPE enable", 1, 0, PadsPerBitDword, 4, PadBit, RegisterWriter::PortWindow},
    {"SmiEnable", "SMI enable", 2, 0, PadsPerBitDword, 4, PadBit, RegisterWriter::Never},
    {"NmiEnable", "NMI enable", 3, 0, PadsPerBitDword, 4, PadBit, RegisterWriter::PortWindow},
    {"ConfigLock", "configuration lock", 4, 0, PadsPerBitDword, 4, PadBit, RegisterWriter::SidebandMessage},
    {"OutputLock", "output lock", 5, 0, PadsPerBitDword, 4, PadBit, RegisterWriter::SidebandMessage},
    {"PadOwnership", "pad ownership", 6, 0, 8, 4, PadOwner, RegisterWriter::Never},
    {"InterruptStatus", "interrupt status", 7, 0, PadsPerBitDword, 4, PadBit, RegisterWriter::Untouched},
    {"InterruptEnable", "interrupt enable", 8, 0, PadsPerBitDword, 4, PadBit, RegisterWriter::Untouched},
    {"GpeStatus", "GPE status", 9, 0, PadsPerBitDword, 4, PadBit, RegisterWriter::Untouched},
    {"SmiStatus", "SMI status", 10, 0, PadsPerBitDword, 4, PadBit, RegisterWriter::Untouched},
    {"NmiStatus", "NMI status", 11, 0, PadsPerBitDword, 4, PadBit, RegisterWriter::Untouched},
    {"DW0", "pad configuration DW0", 12, 0, 1, 8, WholeDword, RegisterWriter::PortWindow},
    {"DW1", "pad configuration DW1", 12, 4, 1, 8, WholeDword, RegisterWriter::PortWindow},
};

__attribute__((always_inline)) constexpr const GroupRegisterDescriptor &DescriptorOf(GroupRegister Kind) {
  return GroupRegisterDescriptors[static_cast<UINT32>(Kind)];
}

constexpr bool DescriptorsIndexedByKind() {
  for (UINT32 Kind = 0; Kind < GroupRegisterCount; ++Kind) {
    const GroupRegisterDescriptor &D = GroupRegisterDescriptors[Kind];
    if (D.OffsetIndex != (Kind == static_cast<UINT32>(GroupRegister::Dw1) ? 12 : Kind)) return false;
    if (D.Field.Shift + D.Field.Width > 32 / D.PadsPerDword) return false;
  }
  return true;
}
static_assert(DescriptorsIndexedByKind());

// The kinds ReadGroupRegister and LockPadRegister take are a bit per pad, so that their
// dword n holds pads 32n to 32n + 31.
constexpr bool QueriedKindsAreBitPerPad() {
  for (UINT32 Kind = 0; Kind <= static_cast<UINT32>(GroupRegister::OutputLock); ++Kind) {
    const GroupRegisterDescriptor &D = GroupRegisterDescriptors[Kind];
    if (D.PadsPerDword != PadsPerBitDword || D.DwordStride != 4 || D.OffsetDelta != 0) return false;
    if (D.Field.Shift != PadBit.Shift || D.Field.Width != PadBit.Width) return false;
  }
  return true;
}
static_assert(QueriedKindsAreBitPerPad());

// The bits of the dword holding Pad that belong to it (a bit, a 4-bit ownership slot, or
// the whole dword), and the pad's field within them.
__attribute__((always_inline)) constexpr HubField PadSlotOf(GroupRegister Kind, UINT32 Pad) {
  UINT32 SlotBits = 32 / DescriptorOf(Kind).PadsPerDword;
  return {SlotBits * (Pad % DescriptorOf(Kind).PadsPerDword), SlotBits};
}
__attribute__((always_inline)) constexpr HubField PadFieldOf(GroupRegister Kind, UINT32 Pad) {
  return {PadSlotOf(Kind, Pad).Shift + DescriptorOf(Kind).Field.Shift, DescriptorOf(Kind).Field.Width};
}
static_assert(FieldMask(PadFieldOf(GroupRegister::PadOwnership, 13)) == 0x00300000);
static_assert(FieldMask(PadSlotOf(GroupRegister::PadOwnership, 13)) == 0x00F00000);
static_assert(FieldMask(PadFieldOf(GroupRegister::NmiEnable, 40)) == 0x00000100);

// The dword of Kind that holds Pad, as an offset from the register's first dword.
__attribute__((always_inline)) constexpr UINT32 PadDwordOffset(GroupRegister Kind, UINT32 Pad) {
  return DescriptorOf(Kind).OffsetDelta + DescriptorOf(Kind).DwordStride * (Pad / DescriptorOf(Kind).PadsPerDword);
}
static_assert(PadDwordOffset(GroupRegister::Dw1, 3) == 0x1C && PadDwordOffset(GroupRegister::PadOwnership, 9) == 4);

// Where a pad lies in any of the kinds HostOwnership to OutputLock, for code that takes
// the kind as a value: they share one layout.
__attribute__((always_inline)) constexpr HubField PadBitField(UINT32 Pad) {
  return PadFieldOf(GroupRegister::HostOwnership, Pad);
}
__attribute__((always_inline)) constexpr UINT32 PadBitDwordOffset(UINT32 Pad) {
  return PadDwordOffset(GroupRegister::HostOwnership, Pad);
}

constexpr UINT32 NoRegister = 0xFFFFFFFF;

// One GPIO group. Offset holds each kind's first dword as an offset in the group's port,
// indexed by GroupRegister (DW1 excepted); NoRegister marks a register the group lacks.
struct PadGroupRecord {
  UINT32 Port;
  UINT32 Offset[GroupOffsetCount];
  UINT32 PadCount;
};
static_assert(sizeof(PadGroupRecord) == 15 * 4);
static_assert(offsetof(PadGroupRecord, PadCount) == 14 * 4);

// The group's offset for Kind as the record holds it (DW1: its DW0's), NoRegister
// included; for code that has made sure the group has the register.
__attribute__((always_inline)) constexpr UINT32 RegisterBase(const PadGroupRecord &Row, GroupRegister Kind) {
  return Row.Offset[DescriptorOf(Kind).OffsetIndex];
}

// Offset in the group's port of the dword of Kind that holds Pad; NoRegister when the
// group lacks the register. The pad number is not checked.
__attribute__((always_inline)) constexpr UINT32 PadRegisterOffset(const PadGroupRecord &Row, GroupRegister Kind,
                                                                  UINT32 Pad) {
  UINT32 First = RegisterBase(Row, Kind);
  return First == NoRegister ? NoRegister : First + PadDwordOffset(Kind, Pad);
}
