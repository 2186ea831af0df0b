/*
 * Translates group registers to their report names and back, and reads the size and port of each
 * group from PadGroupTable. The switch in Name holds the spellings; the lookup and the list for
 * error messages both walk Board::AllGroupRegisters through it, so they agree on what is accepted.
 */
#include "GroupRegisters.h"

#include "HubFamily.h"

namespace Tools {

const char *Name(GroupRegister Register) {
  switch (Register) {
    case GroupRegister::PadOwnership: return "PadOwnership";
    case GroupRegister::HostOwnership: return "HostOwnership";
    case GroupRegister::InterruptStatus: return "InterruptStatus";
    case GroupRegister::InterruptEnable: return "InterruptEnable";
    case GroupRegister::GpeStatus: return "GpeStatus";
    case GroupRegister::GpeEnable: return "GpeEnable";
    case GroupRegister::SmiStatus: return "SmiStatus";
    case GroupRegister::SmiEnable: return "SmiEnable";
    case GroupRegister::NmiStatus: return "NmiStatus";
    case GroupRegister::NmiEnable: return "NmiEnable";
    case GroupRegister::ConfigLock: return "ConfigLock";
    case GroupRegister::OutputLock: return "OutputLock";
    case GroupRegister::Dw0: return "DW0";
    case GroupRegister::Dw1: return "DW1";
  }
  // Reached only by a value that is none of the enumerators above.
  return "?";
}

// Whole names, case included: "DW0" gives Dw0, "dw0" or an empty text gives nullopt.
std::optional<GroupRegister> GroupRegisterNamed(const std::string &Text) {
  for (GroupRegister Register : Board::AllGroupRegisters) {
    if (Text == Name(Register)) return Register;
  }
  return std::nullopt;
}

std::string GroupRegisterNames() {
  std::string Names;
  for (GroupRegister Register : Board::AllGroupRegisters) {
    Names += (Names.empty() ? "" : ", ") + std::string(Name(Register));
  }
  return Names;
}

uint32_t GroupCount() { return PadGroupCount; }
// A group past the table has 0 pads, so a loop over its pads does nothing.
uint32_t PadCount(uint32_t Group) { return Group < PadGroupCount ? PadGroupTable[Group].PadCount : 0; }
uint32_t GroupPort(uint32_t Group) { return Group < PadGroupCount ? PadGroupTable[Group].Port : 0; }

}  // namespace Tools
