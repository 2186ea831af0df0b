// Turns a board description into the simulated board: the hub model's registers and the
// configuration store's tokens, before the first image runs.
#pragma once

#include <cstdint>
#include <string>

#include "BoardFile.h"
#include "ConfigStore.h"
#include "HubModel.h"

namespace Tools {

// The hub's registers in configuration space: bus 0 device 31, functions 0 and 1.
constexpr uint32_t HubRegistersFirst = 0xF8000;
constexpr uint32_t HubRegistersLast = 0xF9FFF;

// Why the hub's registers cannot lie at ConfigBase (past 4 GiB, or where the emulator
// keeps RAM or the port window lies), or empty.
std::string HubRegistersProblem(uint32_t ConfigBase);

// The bytes the store hands out for TokenSegmentTable (unused for SegmentTableKind::Null).
std::vector<uint8_t> SegmentTableBytes(const SegmentTableSetup &Table);

// Sets up Hub and Store as the description says: the device identifier and configuration
// base (ResolveConfigBase); then [[register]] values in file order; then strap levels; then [[pad]] entries
// in file order, each changing only the bits it names. Store gets the initial tokens.
// Returns an empty string, or one line naming a part of the description the hub model
// cannot represent.
std::string SetUpBoard(const BoardDescription &Board, Board::HubModel &Hub, Board::ConfigStore &Store);

// The pads of the six straps, in strap order 1..6, as (group, pad).
struct StrapPadLocation {
  uint32_t Group;
  uint32_t Pad;
  uint32_t IdentifierBit;
};
StrapPadLocation StrapPad(uint32_t Strap);  // Strap 0..5

}  // namespace Tools
