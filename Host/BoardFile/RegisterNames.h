// The hub's GPIO registers by name, for the board file and the report: the names of the
// group registers, and the register map (which port-window dword holds a given group's
// register for a given pad, and the reverse) as the hub model builds it from
// PadGroupTable, so that the board set-up, the trace decoder and the hub agree with the
// firmware on every address.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "RegisterMap.h"

namespace BoardFiles {

using Board::GroupRegister;
using Board::IsOneBitPerPad;
using Board::IsPerPad;
using Board::RegisterAddress;
using Board::RegisterUse;
using Board::RegisterUsesAt;

// "PadOwnership", "NmiEnable", "DW0", ...: the names the board file and the report use.
const char *Name(GroupRegister Register);
std::optional<GroupRegister> GroupRegisterNamed(const std::string &Name);
std::string GroupRegisterNames();  // all names, comma separated, for error messages

uint32_t GroupCount();
uint32_t PadCount(uint32_t Group);
uint32_t GroupPort(uint32_t Group);

}  // namespace BoardFiles
