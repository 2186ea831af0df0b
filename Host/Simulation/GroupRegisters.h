// The hub's GPIO registers by name: which port-window dword holds a given group's register
// for a given pad, and the reverse. Built from PadGroupTable, so that the board set-up and
// the trace decoder agree with the firmware on every address.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Tools {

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

// "PadOwnership", "NmiEnable", "DW0", ...: the names the board file and the report use.
const char *Name(GroupRegister Register);
std::optional<GroupRegister> GroupRegisterNamed(const std::string &Name);
std::string GroupRegisterNames();  // all names, comma separated, for error messages

bool IsPerPad(GroupRegister Register);      // DW0, DW1: one register per pad
bool IsOneBitPerPad(GroupRegister Register);  // pad n is bit n % 32 of dword n / 32

uint32_t GroupCount();
uint32_t PadCount(uint32_t Group);
uint32_t GroupPort(uint32_t Group);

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

// Every meaning of the dword at Address (Address & ~3); empty when it is no GPIO register.
std::vector<RegisterUse> RegisterUsesAt(uint32_t Address);

}  // namespace Tools
