/*
 * Answers name and size questions about pad groups from the hub's own tables, so names read from a
 * board file and names printed match.
 */
#include "RegisterNames.h"

#include "HubFamily.h"

namespace BoardFiles {

const char *Name(GroupRegister Register) { return Board::Describe(Register).Name; }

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
// A group past the table has 0 pads, so the lookup never reads outside PadGroupTable.
uint32_t PadCount(uint32_t Group) { return Group < PadGroupCount ? PadGroupTable[Group].PadCount : 0; }
uint32_t GroupPort(uint32_t Group) { return Group < PadGroupCount ? PadGroupTable[Group].Port : 0; }

}  // namespace BoardFiles
