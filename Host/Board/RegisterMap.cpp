/*
 * Turns a group, a register kind and a pad into the port-window dword and bits that hold them, and
 * keeps the reverse index from dword address to its uses. The index takes its addresses from the
 * same forward lookup, so the two directions agree. It is built on the first request and read-only
 * afterwards.
 */
#include "RegisterMap.h"

#include <algorithm>

#include "HubFamily.h"

namespace Board {

namespace {

RegisterUseMap BuildUses() {
  RegisterUseMap Uses;
  for (uint32_t Group = 0; Group < PadGroupCount; ++Group) {
    const PadGroupRecord &Row = PadGroupTable[Group];
    for (GroupRegister Register : AllGroupRegisters) {
      if (RegisterBase(Row, Register) == NoRegister) continue;
      uint32_t PerDword = Describe(Register).PadsPerDword;
      for (uint32_t First = 0; First < Row.PadCount; First += PerDword) {
        // The last dword may be partly filled: 20 pads at 8 to a dword give the ranges 0-7, 8-15
        // and 16-19.
        uint32_t Last = std::min(First + PerDword, Row.PadCount) - 1;
        uint32_t Address = *RegisterAddress(Group, Register, First);
        Uses[Address].push_back({Group, Register, IsPerPad(Register) ? 0 : First / PerDword, First, Last});
      }
    }
  }
  return Uses;
}

}  // namespace

const GroupRegisterDescriptor &Describe(GroupRegister Register) { return DescriptorOf(Register); }

bool IsPerPad(GroupRegister Register) { return Describe(Register).PadsPerDword == 1; }

bool IsOneBitPerPad(GroupRegister Register) { return Describe(Register).PadsPerDword == PadsPerBitDword; }

std::optional<PadRegister> LocatePadRegister(uint32_t Group, GroupRegister Register, uint32_t Pad) {
  // Group is tested first because the pad test already indexes the table with it.
  if (Group >= PadGroupCount || Pad >= PadGroupTable[Group].PadCount) return std::nullopt;
  const PadGroupRecord &Row = PadGroupTable[Group];
  uint32_t Offset = PadRegisterOffset(Row, Register, Pad);
  if (Offset == NoRegister) return std::nullopt;
  return PadRegister{PortWindowAddress(Row.Port, Offset), PadSlotOf(Register, Pad), PadFieldOf(Register, Pad)};
}

std::optional<uint32_t> RegisterAddress(uint32_t Group, GroupRegister Register, uint32_t Pad) {
  std::optional<PadRegister> Found = LocatePadRegister(Group, Register, Pad);
  return Found ? std::optional<uint32_t>(Found->Address) : std::nullopt;
}

const RegisterUseMap &AllRegisterUses() {
  static const RegisterUseMap Uses = BuildUses();
  return Uses;
}

std::vector<RegisterUse> RegisterUsesAt(uint32_t Address) {
  const RegisterUseMap &Uses = AllRegisterUses();
  // The keys are dword addresses, so an address inside a dword is rounded down: 0x1007 looks up
  // 0x1004.
  auto It = Uses.find(Address & ~3u);
  return It == Uses.end() ? std::vector<RegisterUse>{} : It->second;
}

}  // namespace Board
