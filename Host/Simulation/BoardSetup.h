// Turns a board description into the simulated board: the hub model's registers and the
// configuration store's tokens, before the first image runs.
#pragma once

#include <cstdint>
#include <string>

#include "BoardFile.h"
#include "ConfigStore.h"
#include "HubModel.h"

namespace Simulation {

// The bytes the store hands out for TokenSegmentTable (unused for SegmentTableKind::Null):
// as many as the table's Length says, zeros where no base is given (an entry the file leaves
// out reads as base 0), up to the 256 entries a table may hold.
constexpr uint32_t SegmentTableEntriesHeld = 256;
std::vector<uint8_t> SegmentTableBytes(const BoardFiles::SegmentTableSetup &Table);

// Sets up Hub and Store as the description says: the device identifier and configuration
// base (ResolveConfigBase); then [[register]] values in file order; then strap levels; then [[pad]] entries
// in file order, each changing only the bits it names. Store gets the initial tokens.
// Returns an empty string, or one line naming a part of the description the emulator
// cannot place (the hub's configuration registers where it keeps RAM, say).
std::string SetUpBoard(const BoardFiles::BoardDescription &Board, Board::HubModel &Hub, Board::ConfigStore &Store);

}  // namespace Simulation
