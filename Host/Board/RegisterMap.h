// The hub's GPIO registers as the firmware's group table lays them out: which port-window
// dword holds a group's register for a given pad, and every meaning of a dword. The one
// place the host turns PadGroupTable into addresses; the hub model's rules, its pad
// setters, the board set-up and the trace decoder all take their addresses from here.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

// The library's group-register description, through its family header (a host header
// of the simulation shares the description's file name).
#include "HubFamily.h"

namespace Board {

using ::GroupRegister;

// Every kind, in the order of GroupRegister.
inline constexpr std::array<GroupRegister, GroupRegisterCount> AllGroupRegisters = [] {
  std::array<GroupRegister, GroupRegisterCount> Kinds{};
  for (uint32_t Kind = 0; Kind < GroupRegisterCount; ++Kind) Kinds[Kind] = static_cast<GroupRegister>(Kind);
  return Kinds;
}();

const GroupRegisterDescriptor &Describe(GroupRegister Register);

bool IsPerPad(GroupRegister Register);        // DW0, DW1: one register per pad
bool IsOneBitPerPad(GroupRegister Register);  // one bit per pad

// Where Pad of Group lies in Register: the physical address of the dword that holds it,
// the bits of that dword that are the pad's (its slot: one bit, the 4-bit ownership slot,
// or the whole of DW0/DW1), and the pad's field within them (the ownership slot's owner
// bits; otherwise the slot).
struct PadRegister {
  uint32_t Address;
  HubField Slot;
  HubField Field;
};
// nullopt when the group has no such register or group or pad is out of range.
std::optional<PadRegister> LocatePadRegister(uint32_t Group, GroupRegister Register, uint32_t Pad);

// LocatePadRegister's address alone.
std::optional<uint32_t> RegisterAddress(uint32_t Group, GroupRegister Register, uint32_t Pad);

// One meaning of a port-window dword. Several groups of one port may share an offset.
struct RegisterUse {
  uint32_t Group;
  GroupRegister Register;
  uint32_t Dword;     // dword index within the register (0 for DW0/DW1)
  uint32_t FirstPad;  // pads this dword covers
  uint32_t LastPad;
};

// Every dword of every group's registers, by address, with all its meanings.
using RegisterUseMap = std::map<uint32_t, std::vector<RegisterUse>>;
const RegisterUseMap &AllRegisterUses();

// Every meaning of the dword at Address (Address & ~3); empty when it is no GPIO register.
std::vector<RegisterUse> RegisterUsesAt(uint32_t Address);

}  // namespace Board
