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

namespace Board {

enum class GroupRegister : uint8_t {
  PadOwnership,  // 4 bits per pad, 8 pads per dword; low 2 bits are the owner
  HostOwnership,
  InterruptStatus,
  InterruptEnable,
  GpeStatus,
  GpeEnable,
  SmiStatus,
  SmiEnable,
  NmiStatus,
  NmiEnable,
  ConfigLock,
  OutputLock,
  Dw0,  // pad configuration dword 0 (bit 1: input level)
  Dw1,  // pad configuration dword 1
};

inline constexpr std::array<GroupRegister, 14> AllGroupRegisters = {
    GroupRegister::PadOwnership, GroupRegister::HostOwnership, GroupRegister::InterruptStatus,
    GroupRegister::InterruptEnable, GroupRegister::GpeStatus, GroupRegister::GpeEnable,
    GroupRegister::SmiStatus, GroupRegister::SmiEnable, GroupRegister::NmiStatus,
    GroupRegister::NmiEnable, GroupRegister::ConfigLock, GroupRegister::OutputLock,
    GroupRegister::Dw0, GroupRegister::Dw1};

bool IsPerPad(GroupRegister Register);        // DW0, DW1: one register per pad
bool IsOneBitPerPad(GroupRegister Register);  // pad n is bit n % 32 of dword n / 32

// Physical address of the dword of Register that holds Pad of Group; nullopt when the
// group has no such register or group or pad is out of range.
std::optional<uint32_t> RegisterAddress(uint32_t Group, GroupRegister Register, uint32_t Pad);

// The bit position of Pad within the dword RegisterAddress gives: n % 32 for the 1-bit
// registers, 4 * (n % 8) for the ownership slot, 0 for DW0/DW1.
uint32_t PadShift(GroupRegister Register, uint32_t Pad);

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
