// The registers of a GPIO group: one descriptor per kind saying where a pad's bits lie
// and how software writes the register, and the record of one group's offsets. The
// firmware's pad operations and the host's hub model both locate a pad's register here.
#pragma once

#include "HubFields.h"

constexpr UINT32 NoRegister = 0xFFFFFFFF;

// One GPIO group. Register fields are offsets in the group's port; NoRegister marks a
// register the group does not have. Where a pad lies in each register is its kind's
// descriptor below.
struct PadGroupRecord {
  UINT32 Port;
  UINT32 PadOwnershipReg;
  UINT32 HostOwnershipReg;
  UINT32 InterruptStatusReg;
  UINT32 InterruptEnableReg;
  UINT32 GpeStatusReg;
  UINT32 GpeEnableReg;
  UINT32 SmiStatusReg;
  UINT32 SmiEnableReg;
  UINT32 NmiStatusReg;
  UINT32 NmiEnableReg;
  UINT32 ConfigLockReg;
  UINT32 OutputLockReg;
  UINT32 PadConfigBase;  // pad n: DW0 at + 8n, DW1 at + 8n + 4
  UINT32 PadCount;
};
static_assert(sizeof(PadGroupRecord) == 15 * 4);
static_assert(offsetof(PadGroupRecord, NmiEnableReg) == 10 * 4);
static_assert(offsetof(PadGroupRecord, PadCount) == 14 * 4);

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

// How software changes a register.
enum class RegisterWriter : UINT32 {
  PortWindow,       // read and written through the port window
  SidebandMessage,  // read through the port window; written only by sideband message
  Never,            // read only
  Untouched,        // status and interrupt registers no operation of the system reaches
};

struct GroupRegisterDescriptor {
  GroupRegister Kind;              // its own index in GroupRegisterDescriptors
  const char *Name;                // as board files and reports name it
  const char *Description;         // as messages name it
  UINT32 PadGroupRecord::*Offset;  // the group record's field this register starts at
  UINT32 OffsetDelta;              // bytes after that offset
  UINT32 PadsPerDword;             // 32: a bit per pad; 8: a 4-bit slot per pad; 1: one pad
  UINT32 DwordStride;              // bytes from the register's dword for one pad set to the next
  HubField Field;                  // the pad's field within its slot
  RegisterWriter Writer;
};

constexpr UINT32 PadsPerBitDword = 32;
constexpr HubField PadBit = {0, 1};
constexpr HubField PadOwner = {0, 2};  // 0 host, 1-3 another agent
constexpr HubField WholeDword = {0, 32};

#define KIND(Name) GroupRegister::Name, #Name
#define AT(Field) &PadGroupRecord::Field
// Indexed by GroupRegister.
inline constexpr GroupRegisterDescriptor GroupRegisterDescriptors[GroupRegisterCount] = {
    {KIND(HostOwnership), "host ownership", AT(HostOwnershipReg), 0, PadsPerBitDword, 4, PadBit,
     RegisterWriter::PortWindow},
    {KIND(GpeEnable), "GPE enable", AT(GpeEnableReg), 0, PadsPerBitDword, 4, PadBit, RegisterWriter::PortWindow},
    {KIND(SmiEnable), "SMI enable", AT(SmiEnableReg), 0, PadsPerBitDword, 4, PadBit, RegisterWriter::Never},
    {KIND(NmiEnable), "NMI enable", AT(NmiEnableReg), 0, PadsPerBitDword, 4, PadBit, RegisterWriter::PortWindow},
    {KIND(ConfigLock), "configuration lock", AT(ConfigLockReg), 0, PadsPerBitDword, 4, PadBit,
     RegisterWriter::SidebandMessage},
    {KIND(OutputLock), "output lock", AT(OutputLockReg), 0, PadsPerBitDword, 4, PadBit,
     RegisterWriter::SidebandMessage},
    {KIND(PadOwnership), "pad ownership", AT(PadOwnershipReg), 0, 8, 4, PadOwner, RegisterWriter::Never},
    {KIND(InterruptStatus), "interrupt status", AT(InterruptStatusReg), 0, PadsPerBitDword, 4, PadBit,
     RegisterWriter::Untouched},
    {KIND(InterruptEnable), "interrupt enable", AT(InterruptEnableReg), 0, PadsPerBitDword, 4, PadBit,
     RegisterWriter::Untouched},
    {KIND(GpeStatus), "GPE status", AT(GpeStatusReg), 0, PadsPerBitDword, 4, PadBit, RegisterWriter::Untouched},
    {KIND(SmiStatus), "SMI status", AT(SmiStatusReg), 0, PadsPerBitDword, 4, PadBit, RegisterWriter::Untouched},
    {KIND(NmiStatus), "NMI status", AT(NmiStatusReg), 0, PadsPerBitDword, 4, PadBit, RegisterWriter::Untouched},
    {GroupRegister::Dw0, "DW0", "pad configuration DW0", AT(PadConfigBase), 0, 1, 8, WholeDword,
     RegisterWriter::PortWindow},
    {GroupRegister::Dw1, "DW1", "pad configuration DW1", AT(PadConfigBase), 4, 1, 8, WholeDword,
     RegisterWriter::PortWindow},
};
#undef AT
#undef KIND

__attribute__((always_inline)) constexpr const GroupRegisterDescriptor &DescriptorOf(GroupRegister Kind) {
  return GroupRegisterDescriptors[static_cast<UINT32>(Kind)];
}

// Each descriptor sits at its kind's index, no two kinds but DW0 and DW1 share a field of
// the record, and every pad's field fits its slot.
constexpr bool DescriptorsIndexedByKind() {
  for (UINT32 Kind = 0; Kind < GroupRegisterCount; ++Kind) {
    const GroupRegisterDescriptor &D = GroupRegisterDescriptors[Kind];
    if (static_cast<UINT32>(D.Kind) != Kind) return false;
    for (UINT32 Other = 0; Other < Kind; ++Other) {
      bool Pair = Other == static_cast<UINT32>(GroupRegister::Dw0) && Kind == static_cast<UINT32>(GroupRegister::Dw1);
      if ((GroupRegisterDescriptors[Other].Offset == D.Offset) != Pair) return false;
    }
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
__attribute__((always_inline)) constexpr HubField PadSlotIn(GroupRegisterDescriptor D, UINT32 Pad) {
  UINT32 SlotBits = 32 / D.PadsPerDword;
  return {SlotBits * (Pad % D.PadsPerDword), SlotBits};
}
__attribute__((always_inline)) constexpr HubField PadFieldIn(GroupRegisterDescriptor D, UINT32 Pad) {
  return {PadSlotIn(D, Pad).Shift + D.Field.Shift, D.Field.Width};
}
__attribute__((always_inline)) constexpr HubField PadSlotOf(GroupRegister Kind, UINT32 Pad) {
  return PadSlotIn(DescriptorOf(Kind), Pad);
}
__attribute__((always_inline)) constexpr HubField PadFieldOf(GroupRegister Kind, UINT32 Pad) {
  return PadFieldIn(DescriptorOf(Kind), Pad);
}
// The same for a kind fixed where it is written: the descriptor enters the code as
// constants from the start, so that the optimiser sees plain shift and mask arithmetic
// rather than figures loaded from the table.
template <GroupRegister Kind>
__attribute__((always_inline)) constexpr HubField PadFieldOf(UINT32 Pad) {
  constexpr GroupRegisterDescriptor D = DescriptorOf(Kind);
  return PadFieldIn(D, Pad);
}
static_assert(FieldMask(PadFieldOf(GroupRegister::PadOwnership, 13)) == 0x00300000);
static_assert(FieldMask(PadSlotOf(GroupRegister::PadOwnership, 13)) == 0x00F00000);
static_assert(FieldMask(PadFieldOf(GroupRegister::NmiEnable, 40)) == 0x00000100);
static_assert(FieldMask(PadFieldOf<GroupRegister::PadOwnership>(13)) == 0x00300000);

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

// The group's offset for Kind as the record holds it (DW1: its DW0's), NoRegister
// included; for code that has made sure the group has the register.
__attribute__((always_inline)) constexpr UINT32 RegisterBase(const PadGroupRecord &Row, GroupRegister Kind) {
  return Row.*DescriptorOf(Kind).Offset;
}

// Offset in the group's port of the dword of Kind that holds Pad; NoRegister when the
// group lacks the register. The pad number is not checked.
__attribute__((always_inline)) constexpr UINT32 PadRegisterOffset(const PadGroupRecord &Row, GroupRegister Kind,
                                                                  UINT32 Pad) {
  UINT32 First = RegisterBase(Row, Kind);
  return First == NoRegister ? NoRegister : First + PadDwordOffset(Kind, Pad);
}
