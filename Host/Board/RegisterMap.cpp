#include "RegisterMap.h"

#include <algorithm>

#include "HubFamily.h"

namespace Board {

namespace {

// Offset of the register's first dword in the group's port, or NoRegister.
uint32_t FirstOffset(const PadGroupRecord &Row, GroupRegister Register) {
  switch (Register) {
    case GroupRegister::PadOwnership: return Row.PadOwnershipReg;
    case GroupRegister::HostOwnership: return Row.HostOwnershipReg;
    case GroupRegister::InterruptStatus: return Row.InterruptStatusReg;
    case GroupRegister::InterruptEnable: return Row.InterruptEnableReg;
    case GroupRegister::GpeStatus: return Row.GpeStatusReg;
    case GroupRegister::GpeEnable: return Row.GpeEnableReg;
    case GroupRegister::SmiStatus: return Row.SmiStatusReg;
    case GroupRegister::SmiEnable: return Row.SmiEnableReg;
    case GroupRegister::NmiStatus: return Row.NmiStatusReg;
    case GroupRegister::NmiEnable: return Row.NmiEnableReg;
    case GroupRegister::ConfigLock: return Row.ConfigLockReg;
    case GroupRegister::OutputLock: return Row.OutputLockReg;
    case GroupRegister::Dw0: return Row.PadConfigBase;
    case GroupRegister::Dw1: return Row.PadConfigBase == NoRegister ? NoRegister : Row.PadConfigBase + 4;
  }
  return NoRegister;
}

uint32_t PadsPerDword(GroupRegister Register) {
  if (IsPerPad(Register)) return 1;
  return Register == GroupRegister::PadOwnership ? 8 : 32;
}

uint32_t DwordOffset(GroupRegister Register, uint32_t Pad) {
  return IsPerPad(Register) ? 8 * Pad : 4 * (Pad / PadsPerDword(Register));
}

RegisterUseMap BuildUses() {
  RegisterUseMap Uses;
  for (uint32_t Group = 0; Group < PadGroupCount; ++Group) {
    const PadGroupRecord &Row = PadGroupTable[Group];
    for (GroupRegister Register : AllGroupRegisters) {
      if (FirstOffset(Row, Register) == NoRegister) continue;
      uint32_t PerDword = PadsPerDword(Register);
      for (uint32_t First = 0; First < Row.PadCount; First += PerDword) {
        uint32_t Last = std::min(First + PerDword, Row.PadCount) - 1;
        uint32_t Address = *RegisterAddress(Group, Register, First);
        Uses[Address].push_back({Group, Register, IsPerPad(Register) ? 0 : First / PerDword, First, Last});
      }
    }
  }
  return Uses;
}

}  // namespace

bool IsPerPad(GroupRegister Register) {
  return Register == GroupRegister::Dw0 || Register == GroupRegister::Dw1;
}

bool IsOneBitPerPad(GroupRegister Register) {
  return !IsPerPad(Register) && Register != GroupRegister::PadOwnership;
}

std::optional<uint32_t> RegisterAddress(uint32_t Group, GroupRegister Register, uint32_t Pad) {
  if (Group >= PadGroupCount || Pad >= PadGroupTable[Group].PadCount) return std::nullopt;
  const PadGroupRecord &Row = PadGroupTable[Group];
  uint32_t Offset = FirstOffset(Row, Register);
  if (Offset == NoRegister) return std::nullopt;
  return PortWindowAddress(Row.Port, Offset + DwordOffset(Register, Pad));
}

uint32_t PadShift(GroupRegister Register, uint32_t Pad) {
  if (IsPerPad(Register)) return 0;
  return Register == GroupRegister::PadOwnership ? 4 * (Pad % 8) : Pad % 32;
}

const RegisterUseMap &AllRegisterUses() {
  static const RegisterUseMap Uses = BuildUses();
  return Uses;
}

std::vector<RegisterUse> RegisterUsesAt(uint32_t Address) {
  const RegisterUseMap &Uses = AllRegisterUses();
  auto It = Uses.find(Address & ~3u);
  return It == Uses.end() ? std::vector<RegisterUse>{} : It->second;
}

}  // namespace Board
